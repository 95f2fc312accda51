#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace lunavo::testing {

// A Subsonic server on 127.0.0.1 (on the given port, 0: a random one) that answers like Navidrome: it checks
// u, t = md5(password + s), s, v, c and f=json on every request, reports errors with HTTP
// 200 and status "failed" (40 for a wrong user or password, 10 for a missing parameter),
// and serves whatever the test put behind each endpoint.
class FakeSubsonicServer {
public:
    struct Request {
        QString path; // e.g. "/music/rest/getAlbum"
        QString endpoint; // e.g. "getAlbum"
        QString rawQuery; // as it came, percent-encoded
        QList<std::pair<QString, QString>> query; // decoded, in order
        QList<std::pair<QByteArray, QByteArray>> headers;

        QString value(const QString &name) const;
        bool has(const QString &name) const;
        QStringList names() const;
    };
    struct Reply {
        Reply(int status = 200, QByteArray body = {}, QByteArray contentType = "application/json",
              QList<std::pair<QByteArray, QByteArray>> headers = {})
            : status(status), body(std::move(body)), contentType(std::move(contentType)), headers(std::move(headers))
        {
        }
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<std::pair<QByteArray, QByteArray>> headers;
        // Announce the whole body, send half of it and close the connection.
        bool cutOffMidBody = false;
    };
    using Handler = std::function<Reply(const Request &)>;

    // `pathPrefix` is the sub-path the server lives under ("" or e.g. "/music").
    FakeSubsonicServer(QString username, QString password, QString pathPrefix = QString(), quint16 port = 0);
    ~FakeSubsonicServer();

    // The address to configure a client with.
    QUrl baseURL() const;
    quint16 port() const { return m_port; }

    // Handler for one endpoint ("getAlbum", ...). Unknown endpoints answer HTTP 404.
    void on(const QString &endpoint, Handler handler);
    // The endpoint answers `members` inside an "ok" envelope.
    void onOk(const QString &endpoint, const QJsonObject &members = {});
    // The endpoint never answers (the connection stays open).
    void hang(const QString &endpoint);

    // Every request that reached the server, in order, signed correctly or not.
    const QList<Request> &requests() const { return m_requests; }
    QStringList endpointsCalled() const;
    void clearRequests() { m_requests.clear(); }

    // Answer bodies shaped like a real server's.
    static QByteArray okBody(const QJsonObject &members = {});
    static QByteArray failedBody(int code, const QString &message);

private:
    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);

    QString m_username;
    QString m_password;
    QString m_pathPrefix;
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    QHash<QString, Handler> m_handlers;
    QStringList m_hanging;
    std::vector<std::unique_ptr<QHttpServerResponder>> m_heldResponders;
    QList<Request> m_requests;
};

} // namespace lunavo::testing
