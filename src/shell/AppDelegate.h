#pragma once

#include "local/LocalFileImporter.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>

namespace lunavo {

class ShellStores;

// Plays the files and folders opened with the application. Files that arrive before the
// shell is configured wait; each batch is imported and played as a new queue, and the panel
// opens. Only the newest batch may replace the queue: an older import that finishes later
// is dropped (the panel still opens).
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using Importer = std::function<QCoro::Task<LocalFileImportResult>(QList<QUrl>)>;

    explicit AppDelegate(Importer importer = &LocalFileImporter::buildTracks, QObject *parent = nullptr);

    // Hands over the stores and the panel opener, then plays what was waiting. A second call
    // only replaces the stores.
    void configure(ShellStores *stores, std::function<void()> showPanel);
    // Local files opened with the application. An empty list does nothing.
    void openURLs(const QList<QUrl> &urls);

    const QList<QUrl> &pendingOpenURLs() const { return m_pending; }

private:
    void flushPendingOpenURLs();
    QCoro::Task<> importAndPlay(QList<QUrl> urls, quint64 generation);

    Importer m_importer;
    QPointer<ShellStores> m_stores;
    std::function<void()> m_showPanel;
    bool m_configured = false;
    QList<QUrl> m_pending;
    quint64 m_generation = 0;
};

} // namespace lunavo
