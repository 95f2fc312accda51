/*
 * Runs an HTTP server on the loopback interface that answers Subsonic API calls from handlers
 * registered per endpoint. Each request is parsed and recorded first, then passes the endpoint,
 * parameter, credential and format checks in that order, and only then reaches its handler or is
 * held open. Protocol failures travel as HTTP 200 with a failed status in the body, while an
 * unknown endpoint gets a plain 404.
 */
#include "fakes/FakeSubsonicServer.h"

#include <QCryptographicHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace lunavo::testing {

// Returns the first match when a name repeats. An absent parameter and an empty one both give an
// empty string; has() tells them apart.
QString FakeSubsonicServer::Request::value(const QString &name) const
{
    for (const auto &[key, item] : query)
        if (key == name)
            return item;
    return {};
}

bool FakeSubsonicServer::Request::has(const QString &name) const
{
    for (const auto &item : query)
        if (item.first == name)
            return true;
    return false;
}

QStringList FakeSubsonicServer::Request::names() const
{
    QStringList result;
    for (const auto &item : query)
        result.append(item.first);
    return result;
}

FakeSubsonicServer::FakeSubsonicServer(QString username, QString password, QString pathPrefix, quint16 port)
    : m_username(std::move(username)), m_password(std::move(password)), m_pathPrefix(std::move(pathPrefix)),
      m_server(std::make_unique<QHttpServer>())
{
    // No routes are registered, so every request falls through to this handler and handle() does
    // the dispatching itself.
    m_server->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
    // Port 0 lets the system pick a free port, so baseURL() must use the number returned here, not
    // the argument.
    m_port = m_server->listen(QHostAddress::LocalHost, port);
}

FakeSubsonicServer::~FakeSubsonicServer() = default;

QUrl FakeSubsonicServer::baseURL() const { return QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(m_pathPrefix)); }

void FakeSubsonicServer::on(const QString &endpoint, Handler handler)
{
    // Registering an endpoint again replaces its earlier handler.
    m_handlers.insert(endpoint, std::move(handler));
}

void FakeSubsonicServer::onOk(const QString &endpoint, const QJsonObject &members)
{
    // The body is rendered once and captured by value, so every call gets identical bytes.
    const QByteArray body = okBody(members);
    on(endpoint, [body](const Request &) { return Reply{200, body}; });
}

void FakeSubsonicServer::hang(const QString &endpoint) { m_hanging.append(endpoint); }

QStringList FakeSubsonicServer::endpointsCalled() const
{
    QStringList result;
    for (const Request &request : m_requests)
        result.append(request.endpoint);
    return result;
}

QByteArray FakeSubsonicServer::okBody(const QJsonObject &members)
{
    QJsonObject payload{{"status"_L1, "ok"_L1},
                        {"version"_L1, "1.16.1"_L1},
                        {"type"_L1, "navidrome"_L1},
                        {"serverVersion"_L1, "0.53.3 (13af8ed4)"_L1},
                        {"openSubsonic"_L1, true}};
    // Members go in after the defaults, so a caller can override one, for example "version".
    for (auto it = members.begin(); it != members.end(); ++it)
        payload.insert(it.key(), it.value());
    return QJsonDocument(QJsonObject{{"subsonic-response"_L1, payload}}).toJson(QJsonDocument::Compact);
}

QByteArray FakeSubsonicServer::failedBody(int code, const QString &message)
{
    const QJsonObject payload{{"status"_L1, "failed"_L1},
                              {"version"_L1, "1.16.1"_L1},
                              {"type"_L1, "navidrome"_L1},
                              {"serverVersion"_L1, "0.53.3 (13af8ed4)"_L1},
                              {"openSubsonic"_L1, true},
                              {"error"_L1, QJsonObject{{"code"_L1, code}, {"message"_L1, message}}}};
    return QJsonDocument(QJsonObject{{"subsonic-response"_L1, payload}}).toJson(QJsonDocument::Compact);
}

void FakeSubsonicServer::handle(const QHttpServerRequest &httpRequest, QHttpServerResponder &&responder)
{
    Request request;
    const QUrl url = httpRequest.url();
    request.path = url.path(QUrl::FullyEncoded);
    request.rawQuery = url.query(QUrl::FullyEncoded);
    request.headers = httpRequest.headers();
    // Splitting happens before percent-decoding, so an encoded separator stays inside its value:
    // "id=a%26b&x=1" gives id "a&b" and x "1".
    for (const QByteArray &part : request.rawQuery.toLatin1().split('&')) {
        if (part.isEmpty())
            continue;
        // Only the first '=' separates: "q=a=b" yields the value "a=b", and a bare "flag" yields
        // an empty value.
        const qsizetype eq = part.indexOf('=');
        const QByteArray name = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // Like real servers, take a raw '+' as a space: only "%2B" is a plus sign.
        const auto decode
            = [](QByteArray raw) { return QString::fromUtf8(QByteArray::fromPercentEncoding(raw.replace('+', ' '))); };
        request.query.append({decode(name), decode(value)});
    }
    // With the prefix "/music", "/music/rest/ping.view" gives the endpoint "ping.view". Any suffix
    // is kept, so handlers must be registered under the exact name the client requests.
    const QString restPrefix = m_pathPrefix + u"/rest/"_s;
    if (request.path.startsWith(restPrefix))
        request.endpoint = request.path.mid(restPrefix.size());
    // Recording comes before the checks, so rejected and held requests are listed too.
    m_requests.append(request);

    // Uses the responder by reference, so it must not be called once the responder has been moved
    // away below.
    const auto send = [&responder](const Reply &reply) {
        responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
        responder.writeHeader("Content-Type", reply.contentType);
        // Announces the full size even for a cut-off reply: an 11-byte body then sends 5 bytes and
        // closes, which the client can detect as a truncated transfer.
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        for (const auto &[name, value] : reply.headers)
            responder.writeHeader(name, value);
        if (reply.cutOffMidBody) {
            responder.writeBody(reply.body.left(reply.body.size() / 2));
            responder.socket()->flush();
            responder.socket()->disconnectFromHost();
            return;
        }
        responder.writeBody(reply.body);
    };
    if (request.endpoint.isEmpty() || !m_handlers.contains(request.endpoint)) {
        // A hanging endpoint needs no handler, but it still has to pass the checks below before it
        // is held.
        if (!m_hanging.contains(request.endpoint)) {
            send(Reply{404, "404 page not found\n", "text/plain; charset=utf-8"});
            return;
        }
    }

    // The first absent or empty parameter in this order is the one named in the error.
    for (const char *name : {"u", "t", "s", "v", "c"}) {
        if (request.value(QString::fromLatin1(name)).isEmpty()) {
            send(Reply{200, failedBody(10, u"Missing required parameter \"%1\""_s.arg(QLatin1StringView(name)))});
            return;
        }
    }
    // The token is the MD5 of password followed by salt: "pw" with salt "x1" hashes "pwx1".
    // toHex() gives lowercase and the comparison is case-sensitive, so an uppercase token is
    // refused.
    const QString expectedToken = QString::fromLatin1(
        QCryptographicHash::hash((m_password + request.value(u"s"_s)).toUtf8(), QCryptographicHash::Md5).toHex());
    if (request.value(u"u"_s) != m_username || request.value(u"t"_s) != expectedToken) {
        send(Reply{200, failedBody(40, u"Wrong username or password"_s)});
        return;
    }
    // Valid credentials without "f=json" still get this XML body, so a client that omits the
    // format fails to parse JSON.
    if (request.value(u"f"_s) != "json"_L1) {
        send(Reply{200, "<subsonic-response status=\"failed\"/>", "application/xml"});
        return;
    }
    // Tested before the handler lookup, so hanging wins when an endpoint has both. Moving the
    // responder into the member keeps it alive, unanswered, after this function returns.
    if (m_hanging.contains(request.endpoint)) {
        m_heldResponders.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return;
    }
    send(m_handlers.value(request.endpoint)(request));
}

} // namespace lunavo::testing
