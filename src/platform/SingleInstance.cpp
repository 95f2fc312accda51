#include "SingleInstance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

namespace lunavo {

namespace {
constexpr quint32 kMagic = 0x4c554e31; // "LUN1"
// A launch that wants the outcome of its paths says so after the list; an instance that
// will send it answers with kOutcomeFollows instead of kReceipt.
constexpr quint32 kWantsOutcome = 2;
constexpr char kReceipt = 'k';
constexpr char kOutcomeFollows = 'o';
constexpr qint64 kHeaderBytes = 8;
// Far more than any file manager passes at once; a bigger message is refused.
constexpr qint64 kMaximumMessageBytes = 16 * 1024 * 1024;

bool peerIsThisUser(const QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

// The magic number, the payload's length, the payload.
QByteArray frame(const QByteArray &payload)
{
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out << kMagic << quint32(payload.size());
    }
    message.append(payload);
    return message;
}

// Waits until `count` bytes can be read or the time is up.
bool waitForBytes(QLocalSocket &socket, qint64 count, const QDeadlineTimer &deadline)
{
    while (socket.bytesAvailable() < count) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return socket.bytesAvailable() >= count;
    }
    return true;
}
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("lunavo-instance"));
}

QStringList SingleInstance::localPathsFromArguments(const QStringList &arguments, const QString &workingDirectory)
{
    QStringList paths;
    const QDir base(workingDirectory);
    for (const QString &argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        // File managers pass file:// URLs (Exec=lunavo %U); a shell passes paths.
        if (argument.contains(QLatin1String("://")) || argument.startsWith(QLatin1String("file:"))) {
            const QUrl url(argument);
            // A host is this machine, by either of its names, or the file is not here.
            const QString host = url.host();
            const bool here = host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
            if (!url.isValid() || !url.isLocalFile() || !here)
                continue;
            QUrl local = url;
            local.setHost(QString());
            paths.append(QFileInfo(local.toLocalFile()).absoluteFilePath());
            continue;
        }
        paths.append(QFileInfo(base, argument).absoluteFilePath());
    }
    return paths;
}

std::optional<SingleInstance::HandOver> SingleInstance::handOver(const QStringList &paths, int timeoutMs,
                                                                 int outcomeTimeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return std::nullopt;
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << paths << kWantsOutcome;
    }
    socket.write(frame(payload));
    if (!socket.waitForBytesWritten(timeoutMs))
        return std::nullopt;
    if (!waitForBytes(socket, 1, QDeadlineTimer(timeoutMs)))
        return std::nullopt;
    const QByteArray receipt = socket.read(1);
    if (receipt == QByteArray(1, kReceipt))
        return HandOver{};
    if (receipt != QByteArray(1, kOutcomeFollows))
        return std::nullopt;

    // The paths are in the running instance's hands now: whatever comes next, this launch
    // must not become a second instance.
    const QDeadlineTimer deadline(outcomeTimeoutMs);
    if (!waitForBytes(socket, kHeaderBytes, deadline))
        return HandOver{};
    QDataStream header(socket.read(kHeaderBytes));
    quint32 magic = 0;
    quint32 length = 0;
    header >> magic >> length;
    if (magic != kMagic || length > kMaximumMessageBytes || !waitForBytes(socket, length, deadline))
        return HandOver{};
    QDataStream body(socket.read(length));
    Outcome outcome;
    body >> outcome.openedAnything >> outcome.problems;
    if (body.status() != QDataStream::Ok)
        return HandOver{};
    return HandOver{outcome};
}

bool SingleInstance::listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    }
    if (m_server->listen(m_socketPath))
        return true;
    // Nobody answered on the socket before we got here: it belongs to a process that is gone.
    QLocalServer::removeServer(m_socketPath);
    return m_server->listen(m_socketPath);
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    // A message: the magic number, the payload's length, the payload (a QDataStream'd list).
    if (socket->bytesAvailable() < kHeaderBytes)
        return;
    QDataStream header(socket->peek(kHeaderBytes));
    quint32 magic = 0;
    quint32 length = 0;
    header >> magic >> length;
    if (magic != kMagic || length > kMaximumMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kHeaderBytes + qint64(length))
        return; // wait for the rest
    socket->read(kHeaderBytes);
    const QByteArray payload = socket->read(length);
    QStringList paths;
    QDataStream payloadStream(payload);
    payloadStream >> paths;
    if (payloadStream.status() != QDataStream::Ok) {
        socket->abort();
        return;
    }
    quint32 wants = 0;
    payloadStream >> wants; // absent from an older launch: it only waits for the receipt
    QStringList accepted;
    for (const QString &path : paths)
        if (QDir::isAbsolutePath(path))
            accepted.append(path);
    quint64 request = 0;
    if (payloadStream.status() == QDataStream::Ok && wants >= kWantsOutcome && !accepted.isEmpty()) {
        request = ++m_lastRequest;
        m_waiting.insert(request, socket);
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr); // one request a connection
        socket->write(QByteArray(1, kOutcomeFollows));
    } else {
        socket->write(QByteArray(1, kReceipt));
    }
    socket->flush();
    Q_EMIT openRequested(accepted, request);
}

void SingleInstance::answer(quint64 request, const Outcome &outcome)
{
    const QPointer<QLocalSocket> socket = m_waiting.take(request);
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return; // the launch gave up waiting
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << outcome.openedAnything << outcome.problems;
    }
    socket->write(frame(payload));
    socket->disconnectFromServer(); // after the bytes are written
}

} // namespace lunavo
