#pragma once

#include "local/LocalFileImporter.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace lunavo {

class ShellStores;

// What became of one batch of opened files: how many tracks it gave, and every location
// that gave none.
struct OpenedFilesOutcome {
    int trackCount = 0;
    QList<LocalImportProblem> problems;

    bool openedAnything() const { return trackCount > 0; }
    // "<path>: <why>", one a location that gave nothing.
    QStringList problemLines() const;
    // What the panel says when nothing could be opened.
    QString notice() const;
    bool operator==(const OpenedFilesOutcome &) const = default;
};

// Plays the files and folders opened with the application. Files that arrive before the
// shell is configured wait; each batch is imported and played as a new queue, and the panel
// opens. Only the newest batch may replace the queue: an older import that finishes later
// is dropped (the panel still opens). A batch that gives nothing to play leaves the queue
// alone and opens the panel with a notice that says why.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using Importer = std::function<QCoro::Task<LocalFileImportResult>(QList<QUrl>)>;
    // Told what became of a batch once its import has ended.
    using Completion = std::function<void(const OpenedFilesOutcome &)>;

    explicit AppDelegate(Importer importer = &LocalFileImporter::buildTracks, QObject *parent = nullptr);

    // Hands over the stores, the panel opener and the panel's notice, then plays what was
    // waiting. A second call only replaces the stores.
    void configure(ShellStores *stores, std::function<void()> showPanel,
                   std::function<void(const QString &)> showNotice = {});
    // Files opened with the application (a URL that names no local file is reported as not
    // found). An empty list does nothing.
    void openURLs(const QList<QUrl> &urls, Completion completion = {});

    const QList<QUrl> &pendingOpenURLs() const { return m_pending; }

private:
    void flushPendingOpenURLs();
    QCoro::Task<> importAndPlay(QList<QUrl> urls, quint64 generation, QList<Completion> completions);

    Importer m_importer;
    QPointer<ShellStores> m_stores;
    std::function<void()> m_showPanel;
    std::function<void(const QString &)> m_showNotice;
    bool m_configured = false;
    QList<QUrl> m_pending;
    QList<Completion> m_pendingCompletions;
    quint64 m_generation = 0;
};

} // namespace lunavo
