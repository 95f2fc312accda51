#include "AppDelegate.h"

#include "core/Task.h"
#include "views/ShellStores.h"

namespace lunavo {

AppDelegate::AppDelegate(Importer importer, QObject *parent) : QObject(parent), m_importer(std::move(importer)) {}

void AppDelegate::configure(ShellStores *stores, std::function<void()> showPanel)
{
    m_stores = stores;
    if (m_configured)
        return;
    m_configured = true;
    m_showPanel = std::move(showPanel);
    flushPendingOpenURLs();
}

void AppDelegate::openURLs(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    m_pending.append(urls);
    flushPendingOpenURLs();
}

void AppDelegate::flushPendingOpenURLs()
{
    if (!m_configured || !m_stores || m_pending.isEmpty())
        return;
    QList<QUrl> urls = std::exchange(m_pending, {});
    const quint64 generation = ++m_generation;
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Opening files"),
          [this, urls = std::move(urls), generation]() { return importAndPlay(urls, generation); });
}

QCoro::Task<> AppDelegate::importAndPlay(QList<QUrl> urls, quint64 generation)
{
    QPointer<AppDelegate> self(this);
    auto importing = m_importer(std::move(urls));
    const LocalFileImportResult result = co_await std::move(importing);
    if (!self)
        co_return;
    if (generation == m_generation && !result.tracks.isEmpty() && m_stores)
        m_stores->playLocalTracks(result.tracks);
    if (m_showPanel)
        m_showPanel();
}

} // namespace lunavo
