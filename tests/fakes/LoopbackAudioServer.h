#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>

// Serves audio files over HTTP on 127.0.0.1 the way a media server does: byte ranges
// (206) by default; it can be told to ignore ranges, to answer 404 or another error status,
// to send at a given rate, to stop sending after a number of body bytes while keeping the
// connection open (a stalled stream), or to go away and come back on its port.
namespace lunavo::testing {

class LoopbackAudioServer {
public:
    struct Request {
        QString path;
        QByteArray range; // the Range header as sent, empty when none
    };

    LoopbackAudioServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end);
                    buffer->remove(0, end + 4);
                    answer(socket, head);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void addFile(const QString &path, QByteArray data, QByteArray contentType)
    {
        m_files.insert(path, {std::move(data), std::move(contentType)});
    }
    // Every request for `path` is answered with this status and a short text body.
    void answerWith(const QString &path, int status) { m_statuses.insert(path, status); }
    // The server goes away at once, as a crash does: it stops listening and drops every connection.
    void vanish()
    {
        m_port = m_server.serverPort();
        m_server.close();
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->abort();
    }
    // Back on the port it had.
    bool comeBack() { return m_server.listen(QHostAddress::LocalHost, m_port); }
    QUrl url(const QString &pathAndQuery) const
    {
        const quint16 port = m_server.isListening() ? m_server.serverPort() : m_port;
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery));
    }
    int requestCount(const QString &path) const
    {
        int count = 0;
        for (const Request &request : requests)
            count += request.path == path;
        return count;
    }

    bool supportsRanges = true;
    bool notFound = false;
    // When not negative, every answer stops after this many body bytes and the connection stays open.
    qint64 stallAfterBytes = -1;
    // When above 0, bodies are sent at this rate instead of at once.
    qint64 bytesPerSecond = 0;
    QList<Request> requests;

private:
    struct File {
        QByteArray data;
        QByteArray contentType;
    };

    void answer(QTcpSocket *socket, const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QByteArray method = requestLine.value(0);
        const QString path = QUrl(QString::fromUtf8(requestLine.value(1))).path();
        QByteArray range;
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("range:"))
                range = line.mid(6).trimmed();
        requests.append({path, range});

        if (const int status = m_statuses.value(path)) {
            socket->write(
                "HTTP/1.1 " + QByteArray::number(status)
                + " Failed\r\nContent-Type: text/plain\r\nContent-Length: 6\r\nConnection: close\r\n\r\nFailed");
            socket->disconnectFromHost();
            return;
        }
        const auto file = m_files.constFind(path);
        if (notFound || file == m_files.constEnd()) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: "
                          "close\r\n\r\nNot Found");
            socket->disconnectFromHost();
            return;
        }
        const QByteArray &data = file->data;
        const qint64 total = data.size();
        qint64 first = 0;
        qint64 last = total - 1;
        bool partial = false;
        if (supportsRanges && range.startsWith("bytes=")) {
            const QList<QByteArray> bounds = range.mid(6).split('-');
            first = bounds.value(0).toLongLong();
            if (!bounds.value(1).isEmpty())
                last = std::min(total - 1, bounds.value(1).toLongLong());
            partial = true;
            if (first >= total) {
                socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
        }
        QByteArray response = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        response += "Content-Type: " + file->contentType + "\r\n";
        response += "Content-Length: " + QByteArray::number(last - first + 1) + "\r\n";
        if (supportsRanges)
            response += "Accept-Ranges: bytes\r\n";
        if (partial)
            response += "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                + QByteArray::number(total) + "\r\n";
        response += "Connection: close\r\n\r\n";
        socket->write(response);
        if (method == "HEAD") {
            socket->disconnectFromHost();
            return;
        }
        QByteArray body = data.mid(first, last - first + 1);
        const bool stalls = stallAfterBytes >= 0 && body.size() > stallAfterBytes;
        if (stalls) {
            body.truncate(stallAfterBytes);
            m_stalled.append(socket); // left open, never finished
        }
        send(socket, std::move(body), !stalls);
    }

    // Writes `body` at bytesPerSecond (all at once when 0), then closes unless told not to.
    void send(QTcpSocket *socket, QByteArray body, bool close)
    {
        if (bytesPerSecond <= 0) {
            socket->write(body);
            if (close)
                socket->disconnectFromHost();
            return;
        }
        auto *timer = new QTimer(socket);
        auto remaining = std::make_shared<QByteArray>(std::move(body));
        const qint64 chunk = std::max<qint64>(1, bytesPerSecond / 20);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, remaining, chunk, close] {
            socket->write(remaining->left(chunk));
            remaining->remove(0, std::min<qsizetype>(chunk, remaining->size()));
            if (remaining->isEmpty()) {
                timer->stop();
                if (close)
                    socket->disconnectFromHost();
            }
        });
        timer->start(50);
    }

    QTcpServer m_server;
    quint16 m_port = 0;
    QHash<QString, File> m_files;
    QHash<QString, int> m_statuses;
    QList<QPointer<QTcpSocket>> m_stalled;
};

} // namespace lunavo::testing
