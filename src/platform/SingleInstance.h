#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace lunavo {

// One running program per user. The first process listens on a socket in the user's runtime
// folder (reachable by that user only; a peer of another user is refused); a later launch
// hands its file paths to the first, learns what became of them and exits. A lock file next
// to the socket lets one launch at a time look for a running instance and start listening, so
// that two launches close together never both become the first.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // What the running instance made of handed-over paths: whether it opened anything, and
    // one line for each location it could not open.
    struct Outcome {
        bool openedAnything = true;
        QStringList problems;
        bool operator==(const Outcome &) const = default;
    };
    // A running instance's answer to a hand-over; without an outcome when it only confirmed
    // the receipt (no paths were handed over, or it does not report outcomes).
    struct HandOver {
        std::optional<Outcome> outcome;
        // An instance runs (or another launch is starting one) but did not answer in time: this
        // launch must end without becoming a second instance.
        bool unanswered = false;
        // Whether the paths reached the instance's connection (it opens them once it gets to
        // them), when unanswered.
        bool delivered = false;
    };
    // The local path a desktop mounts a URL of another computer at (smb://, sftp://, mtp://),
    // if it has one.
    using MountedPath = std::function<std::optional<QString>(const QString &url)>;

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket in $XDG_RUNTIME_DIR (the user's private runtime folder).
    static QString defaultSocketPath();

    // The locations among command-line arguments, as absolute paths: paths (relative ones to
    // `workingDirectory`), file:// URLs of this computer, and URLs of other places at the path
    // the desktop mounts them at. A URL with no such path is kept as given, so that opening it
    // reports it as not found. Options are left out.
    static QStringList locationsFromArguments(const QStringList &arguments, const QString &workingDirectory,
                                              const MountedPath &mountedPath = gioMountedPath);
    // Asks GIO (and through it the desktop's virtual file system, when it runs) for the path.
    static std::optional<QString> gioMountedPath(const QString &url);

    // Sends `paths` (possibly none) to a running instance and waits for its receipt (up to
    // `timeoutMs`: an instance that is still starting answers once it is up), then, for paths,
    // for its outcome (up to `outcomeTimeoutMs`: the import of a large folder takes a while).
    // None when there is no instance: this process is to be the first one, and holds the
    // launch lock until listen().
    std::optional<HandOver> handOver(const QStringList &paths, int timeoutMs = 30000, int outcomeTimeoutMs = 120000);
    // Starts listening, unless another instance answers on the socket; a socket left behind by
    // a process that is gone is replaced.
    bool listen(int lockTimeoutMs = 30000);

    // Tells the launch behind `request` what became of its paths.
    void answer(quint64 request, const Outcome &outcome);

Q_SIGNALS:
    // A later launch asked to open these paths (none: it only asked for the panel). For paths,
    // it waits until answer() is called with `request`.
    void openRequested(const QStringList &paths, quint64 request);

private:
    void accept();
    void read(QLocalSocket *socket);
    bool lockLaunch(int timeoutMs);
    void unlockLaunch();

    QString m_socketPath;
    std::unique_ptr<QLockFile> m_launchLock;
    QLocalServer *m_server = nullptr;
    quint64 m_lastRequest = 0;
    QHash<quint64, QPointer<QLocalSocket>> m_waiting;
};

} // namespace lunavo
