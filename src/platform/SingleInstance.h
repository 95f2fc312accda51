#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace lunavo {

// One running program per user. The first process listens on a socket in the user's runtime
// folder (reachable by that user only; a peer of another user is refused); a later launch
// hands its local file paths to the first and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket in $XDG_RUNTIME_DIR (the user's private runtime folder).
    static QString defaultSocketPath();

    // Local file paths among command-line arguments: absolute paths, paths relative to
    // `workingDirectory` and file:// URLs of this computer. Options, other URL schemes and
    // file URLs that name another host are left out.
    static QStringList localPathsFromArguments(const QStringList &arguments, const QString &workingDirectory);

    // Sends `paths` (possibly none) to a running instance and waits for its receipt. False
    // when no instance answers, so this process should become the first one.
    bool handOver(const QStringList &paths, int timeoutMs = 3000);
    // Starts listening; a socket left behind by a process that is gone is replaced.
    bool listen();

Q_SIGNALS:
    // A later launch asked to open these paths (none: it only asked for the panel).
    void openRequested(const QStringList &paths);

private:
    void accept();
    void read(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};

} // namespace lunavo
