#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QList>
#include <QStringList>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lunavo::testing {

class RequestLineRecorder;

// One request as the fake server received it.
struct RecordedRequest {
    QByteArray method;
    QUrl url;
    // The request target (path and query) exactly as it stood in the request line.
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &name) const;
    // Header names in the order they arrived.
    QList<QByteArray> headerNames() const;
    // A decoded query value, or nothing.
    std::optional<QString> query(const QString &name) const;
    QString path() const { return url.path(); }
};

struct FakeReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Held replies are only written by FakeHttpServer::releaseHeld().
    bool hold = false;
    // The request is never answered (a server that hangs).
    bool neverAnswer = false;
    // Answered this many milliseconds later (real time: for benchmarks of concurrency).
    int delayMs = 0;

    static FakeReply json(const QJsonDocument &document, int status = 200);
    static FakeReply html(int status, QByteArray body);
    static FakeReply redirect(const QUrl &location, int status = 302);
};

// A loopback HTTP server on 127.0.0.1, on `port` (0: a random one). Routes are matched by method and
// a regular expression over the whole path; routes added later take precedence, so a test
// can override one answer of a richer fake.
class FakeHttpServer : public QAbstractHttpServer {
public:
    using Handler = std::function<FakeReply(const RecordedRequest &, const QRegularExpressionMatch &)>;
    // Runs before the routes; an answer ends the request there (token checks).
    using Guard = std::function<std::optional<FakeReply>(const RecordedRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr, quint16 port = 0);
    ~FakeHttpServer() override;

    // 0 when the port could not be taken.
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QUrl baseURL() const;

    void route(const QByteArray &method, const QString &pathPattern, Handler handler);
    void setGuard(Guard guard) { m_guard = std::move(guard); }
    const Guard &guard() const { return m_guard; }

    // A delay applied to every reply that has none of its own.
    int replyDelayMs = 0;

    const QList<RecordedRequest> &requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

    // Holds every later reply to `path` until releaseHeld().
    void holdRequestsTo(const QString &path, bool hold = true)
    {
        if (hold)
            m_holdPaths.append(path);
        else
            m_holdPaths.removeAll(path);
    }
    int heldCount() const { return int(m_held.size()); }
    // Writes every held reply whose client is still connected.
    void releaseHeld();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route {
        QByteArray method;
        QRegularExpression pattern;
        Handler handler;
    };
    struct Held {
        QHttpServerResponder responder;
        QPointer<QTcpSocket> socket;
        FakeReply reply;
    };
    static void write(QHttpServerResponder &responder, const FakeReply &reply);

    quint16 m_port = 0;
    RequestLineRecorder *m_listener = nullptr;
    std::vector<Route> m_routes;
    Guard m_guard;
    QStringList m_holdPaths;
    QList<RecordedRequest> m_requests;
    std::deque<Held> m_held;
    std::vector<QHttpServerResponder> m_neverAnswered;
};

} // namespace lunavo::testing
