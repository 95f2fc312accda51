#include "SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

namespace lunavo {

namespace {
constexpr quint32 kMagic = 0x4c554e31; // "LUN1"
constexpr char kReceipt = 'k';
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
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), m_socketPath(std::move(socketPath))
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
            const QString host = url.host();
            if (!url.isValid() || !url.isLocalFile() || !(host.isEmpty() || host == QLatin1String("localhost")))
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

bool SingleInstance::handOver(const QStringList &paths, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << paths;
    }
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out << kMagic << quint32(payload.size());
    }
    message.append(payload);
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    return socket.read(1) == QByteArray(1, kReceipt);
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
    constexpr qint64 headerBytes = 8;
    if (socket->bytesAvailable() < headerBytes)
        return;
    QDataStream header(socket->peek(headerBytes));
    quint32 magic = 0;
    quint32 length = 0;
    header >> magic >> length;
    if (magic != kMagic || length > kMaximumMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < headerBytes + qint64(length))
        return; // wait for the rest
    socket->read(headerBytes);
    const QByteArray payload = socket->read(length);
    QStringList paths;
    QDataStream payloadStream(payload);
    payloadStream >> paths;
    if (payloadStream.status() != QDataStream::Ok) {
        socket->abort();
        return;
    }
    QStringList accepted;
    for (const QString &path : paths)
        if (QDir::isAbsolutePath(path))
            accepted.append(path);
    socket->write(QByteArray(1, kReceipt));
    socket->flush();
    Q_EMIT openRequested(accepted);
}

} // namespace lunavo
