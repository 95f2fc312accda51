// GLib's headers before any Qt header.
#include <gio/gio.h>

#include "SingleInstance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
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
// A running instance that closes the connection without a word is quitting: the next attempt
// finds its socket gone, or a new instance.
constexpr int kAttempts = 3;

// Whether a connect failed because nothing listens on the socket (none there, or one left by a
// process that is gone), rather than because a listener is too busy to take it.
bool nobodyListens(const QLocalSocket &socket)
{
    return socket.error() == QLocalSocket::ServerNotFoundError
        || socket.error() == QLocalSocket::ConnectionRefusedError;
}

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

bool SingleInstance::lockLaunch(int timeoutMs)
{
    if (!m_launchLock) {
        m_launchLock = std::make_unique<QLockFile>(m_socketPath + QStringLiteral(".lock"));
        // Held for moments; a lock left by a process that is gone is taken over whatever its age.
        m_launchLock->setStaleLockTime(0);
    }
    if (m_launchLock->isLocked() || m_launchLock->tryLock(timeoutMs))
        return true;
    // A folder that takes no lock file leaves launches unserialised rather than stopping them.
    return m_launchLock->error() != QLockFile::LockFailedError;
}

void SingleInstance::unlockLaunch()
{
    if (m_launchLock)
        m_launchLock->unlock();
}

QString SingleInstance::defaultSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("lunavo-instance"));
}

std::optional<QString> SingleInstance::gioMountedPath(const QString &url)
{
    // Only a lookup: with the desktop's virtual file system this asks its daemon where the place
    // is mounted; nothing of the file itself is read.
    GFile *file = g_file_new_for_uri(url.toUtf8().constData());
    char *path = g_file_get_path(file);
    g_object_unref(file);
    if (!path)
        return std::nullopt;
    const QString result = QFile::decodeName(path);
    g_free(path);
    return result;
}

QStringList SingleInstance::locationsFromArguments(const QStringList &arguments, const QString &workingDirectory,
                                                   const MountedPath &mountedPath)
{
    QStringList locations;
    const QDir base(workingDirectory);
    for (const QString &argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        // File managers pass URLs (Exec=lunavo %U): file:// for files here, smb://, sftp:// or
        // mtp:// for network places and phones. A shell passes paths.
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            // A host is this machine, by either of its names, or the file is not here.
            const QString host = url.host();
            const bool here = host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
            if (!url.isValid() || !url.isLocalFile() || !here) {
                locations.append(argument);
                continue;
            }
            QUrl local = url;
            local.setHost(QString());
            locations.append(QFileInfo(local.toLocalFile()).absoluteFilePath());
            continue;
        }
        if (argument.contains(QLatin1String("://"))) {
            const std::optional<QString> path = mountedPath ? mountedPath(argument) : std::nullopt;
            locations.append(path && QDir::isAbsolutePath(*path) ? QDir::cleanPath(*path) : argument);
            continue;
        }
        locations.append(QFileInfo(base, argument).absoluteFilePath());
    }
    return locations;
}

std::optional<SingleInstance::HandOver> SingleInstance::handOver(const QStringList &paths, int timeoutMs,
                                                                 int outcomeTimeoutMs)
{
    const HandOver unanswered{std::nullopt, true, false};
    const HandOver delivered{std::nullopt, true, true};
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << paths << kWantsOutcome;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Another launch between its look for an instance and its listen holds the lock.
        if (!lockLaunch(timeoutMs))
            return unanswered;
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (!socket.waitForConnected(timeoutMs)) {
            if (nobodyListens(socket))
                return std::nullopt; // the lock stays taken until listen()
            unlockLaunch();
            return unanswered;
        }
        // An instance took the connection: whatever comes next, this launch does not become one.
        unlockLaunch();

        // An instance that is still starting answers once it is up.
        const QDeadlineTimer receiptDeadline(timeoutMs);
        socket.write(frame(payload));
        const bool written = socket.waitForBytesWritten(timeoutMs);
        if (!written || !waitForBytes(socket, 1, receiptDeadline)) {
            if (socket.state() == QLocalSocket::ConnectedState)
                return written ? delivered : unanswered;
            continue;
        }
        const QByteArray receipt = socket.read(1);
        if (receipt == QByteArray(1, kReceipt))
            return HandOver{};
        if (receipt != QByteArray(1, kOutcomeFollows))
            return delivered;

        // The paths are in the running instance's hands now.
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
    return unanswered;
}

bool SingleInstance::listen(int lockTimeoutMs)
{
    if (m_server && m_server->isListening())
        return true;
    if (!lockLaunch(lockTimeoutMs))
        return false;
    const bool listening = [this, lockTimeoutMs] {
        // Whatever is at the socket's path is replaced only when a fresh connect to it is refused:
        // a listener that takes the connection is an instance, however slow to answer.
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(lockTimeoutMs) || !nobodyListens(probe))
            return false;
        if (!m_server) {
            m_server = new QLocalServer(this);
            m_server->setSocketOptions(QLocalServer::UserAccessOption);
            connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
        }
        if (m_server->listen(m_socketPath))
            return true;
        QLocalServer::removeServer(m_socketPath);
        return m_server->listen(m_socketPath);
    }();
    unlockLaunch();
    return listening;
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
    // Paths, and URLs that name no local file (reported as not found).
    QStringList accepted;
    for (const QString &path : paths)
        if (QDir::isAbsolutePath(path) || path.contains(QLatin1String("://")))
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
