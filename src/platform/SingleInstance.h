#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace lunavo {

// One running program per user. The first process listens on a socket in the user's runtime
// folder (reachable by that user only; a peer of another user is refused); a later launch
// hands its local file paths to the first, learns what became of them and exits.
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
    };

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket in $XDG_RUNTIME_DIR (the user's private runtime folder).
    static QString defaultSocketPath();

    // Local file paths among command-line arguments: absolute paths, paths relative to
    // `workingDirectory` and file:// URLs of this computer. Options, other URL schemes and
    // file URLs that name another host are left out.
    static QStringList localPathsFromArguments(const QStringList &arguments, const QString &workingDirectory);

    // Sends `paths` (possibly none) to a running instance and waits for its receipt, then,
    // for paths, for its outcome (up to `outcomeTimeoutMs`: the import of a large folder
    // takes a while). None when no instance answers, so this process should become the
    // first one.
    std::optional<HandOver> handOver(const QStringList &paths, int timeoutMs = 3000, int outcomeTimeoutMs = 120000);
    // Starts listening; a socket left behind by a process that is gone is replaced.
    bool listen();

    // Tells the launch behind `request` what became of its paths.
    void answer(quint64 request, const Outcome &outcome);

Q_SIGNALS:
    // A later launch asked to open these paths (none: it only asked for the panel). For paths,
    // it waits until answer() is called with `request`.
    void openRequested(const QStringList &paths, quint64 request);

private:
    void accept();
    void read(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    quint64 m_lastRequest = 0;
    QHash<quint64, QPointer<QLocalSocket>> m_waiting;
};

} // namespace lunavo
