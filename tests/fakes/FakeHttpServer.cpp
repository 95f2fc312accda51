#include "FakeHttpServer.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QMetaEnum>
#include <QTimer>
#include <memory>
#include <QHttpServerRequest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace lunavo::testing {

// The listening socket of a fake server. It reads each connection's request lines as they
// arrive, before the HTTP parser (which rebuilds the target as a QUrl, normalizing escapes)
// takes the bytes, so a test sees the target exactly as the client sent it.
class RequestLineRecorder : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

    // The oldest request target of `socket` not yet taken.
    std::optional<QByteArray> takeTarget(QTcpSocket *socket)
    {
        auto &targets = m_targets[socket];
        if (targets.empty())
            return std::nullopt;
        QByteArray target = std::move(targets.front());
        targets.pop_front();
        return target;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_targets[socket].clear();
        connect(socket, &QObject::destroyed, this, [this, socket] { m_targets.remove(socket); });
        // Connected before the HTTP server's own handler, so it peeks at bytes not yet read.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            static const QRegularExpression requestLine(u"^[A-Z]+ (\\S+) HTTP/1\\.[01]$"_s);
            for (const QByteArray &line : socket->peek(socket->bytesAvailable()).split('\n')) {
                const QRegularExpressionMatch match = requestLine.match(QString::fromLatin1(line.trimmed()));
                if (match.hasMatch())
                    m_targets[socket].push_back(match.captured(1).toLatin1());
            }
        });
        addPendingConnection(socket);
    }

private:
    QHash<QTcpSocket *, std::deque<QByteArray>> m_targets;
};

std::optional<QByteArray> RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QList<QByteArray> RecordedRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &header : headers)
        names.append(header.first);
    return names;
}

std::optional<QString> RecordedRequest::query(const QString &name) const
{
    const QUrlQuery items(url);
    if (!items.hasQueryItem(name))
        return std::nullopt;
    return items.queryItemValue(name, QUrl::FullyDecoded);
}

FakeReply FakeReply::json(const QJsonDocument &document, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.body = document.toJson(QJsonDocument::Compact);
    return reply;
}

FakeReply FakeReply::html(int status, QByteArray body)
{
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = "text/html";
    return reply;
}

FakeReply FakeReply::redirect(const QUrl &location, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.contentType = "text/html";
    reply.headers.append({"Location", location.toEncoded()});
    return reply;
}

FakeHttpServer::FakeHttpServer(QObject *parent, quint16 port) : QAbstractHttpServer(parent)
{
    m_listener = new RequestLineRecorder(this);
    if (m_listener->listen(QHostAddress::LocalHost, port)) {
        m_port = m_listener->serverPort();
        bind(m_listener);
    }
}

FakeHttpServer::~FakeHttpServer() = default;

QUrl FakeHttpServer::baseURL() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_port)); }

void FakeHttpServer::route(const QByteArray &method, const QString &pathPattern, Handler handler)
{
    m_routes.insert(m_routes.begin(),
                    Route{method, QRegularExpression(QRegularExpression::anchoredPattern(pathPattern)),
                          std::move(handler)});
}

QList<RecordedRequest> FakeHttpServer::requestsTo(const QString &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests)
        if (request.path() == path)
            matching.append(request);
    return matching;
}

void FakeHttpServer::write(QHttpServerResponder &responder, const FakeReply &reply)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    for (const auto &[name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeBody(reply.body);
}

bool FakeHttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest recorded;
    const QMetaEnum methods = QMetaEnum::fromType<QHttpServerRequest::Method>();
    recorded.method = QByteArray(methods.valueToKey(int(request.method()))).toUpper();
    recorded.url = request.url();
    recorded.target = m_listener->takeTarget(socket).value_or(QByteArray());
    recorded.headers = request.headers();
    recorded.body = request.body();
    m_requests.append(recorded);

    std::optional<FakeReply> reply;
    if (m_guard)
        reply = m_guard(recorded);
    for (auto it = m_routes.begin(); !reply && it != m_routes.end(); ++it) {
        if (it->method != recorded.method)
            continue;
        const QRegularExpressionMatch match = it->pattern.match(recorded.path());
        if (match.hasMatch())
            reply = it->handler(recorded, match);
    }
    if (!reply)
        reply = FakeReply::html(404, "<html><body><h1>404 Not Found</h1></body></html>");

    if (m_holdPaths.contains(recorded.path()))
        reply->hold = true;

    if (reply->delayMs == 0)
        reply->delayMs = replyDelayMs;

    QHttpServerResponder responder = makeResponder(request, socket);
    if (reply->delayMs > 0 && !reply->hold && !reply->neverAnswer) {
        auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
        QTimer::singleShot(reply->delayMs, this, [later, socket = QPointer<QTcpSocket>(socket), answer = *reply] {
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                write(*later, answer);
        });
    } else if (reply->neverAnswer) {
        m_neverAnswered.push_back(std::move(responder));
    } else if (reply->hold) {
        m_held.push_back(Held{std::move(responder), QPointer<QTcpSocket>(socket), *reply});
    } else {
        write(responder, *reply);
    }
    return true;
}

void FakeHttpServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    write(responder, FakeReply::html(404, "<html><body><h1>404 Not Found</h1></body></html>"));
}

void FakeHttpServer::releaseHeld()
{
    while (!m_held.empty()) {
        Held held = std::move(m_held.front());
        m_held.pop_front();
        if (held.socket && held.socket->state() == QAbstractSocket::ConnectedState)
            write(held.responder, held.reply);
    }
}

} // namespace lunavo::testing
