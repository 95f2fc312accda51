#include "AppDelegate.h"

#include "core/Task.h"
#include "local/LocalPaths.h"
#include "views/ShellStores.h"

using namespace Qt::StringLiterals;

namespace lunavo {

QStringList OpenedFilesOutcome::problemLines() const
{
    QStringList lines;
    for (const LocalImportProblem &problem : problems)
        lines.append(problem.path + u": "_s + problem.description());
    return lines;
}

QString OpenedFilesOutcome::notice() const
{
    if (problems.size() != 1)
        return problems.isEmpty() ? u"Nothing to play in what was opened."_s
                                  : u"Nothing to play in the %1 opened items."_s.arg(problems.size());
    const LocalImportProblem &problem = problems.first();
    const QString name = localpaths::lastComponent(problem.path);
    switch (problem.reason) {
    case LocalImportProblem::Reason::notFound: return u"Nothing to play: %1 was not found."_s.arg(name);
    case LocalImportProblem::Reason::notAudioFile: return u"Nothing to play: %1 is not an audio file."_s.arg(name);
    case LocalImportProblem::Reason::noAudioFiles: return u"Nothing to play: %1 has no audio files."_s.arg(name);
    }
    return {};
}

AppDelegate::AppDelegate(Importer importer, QObject *parent) : QObject(parent), m_importer(std::move(importer)) {}

void AppDelegate::configure(ShellStores *stores, std::function<void()> showPanel,
                            std::function<void(const QString &)> showNotice)
{
    m_stores = stores;
    if (m_configured)
        return;
    m_configured = true;
    m_showPanel = std::move(showPanel);
    m_showNotice = std::move(showNotice);
    flushPendingOpenURLs();
}

void AppDelegate::openURLs(const QList<QUrl> &urls, Completion completion)
{
    if (urls.isEmpty())
        return;
    m_pending.append(urls);
    if (completion)
        m_pendingCompletions.append(std::move(completion));
    flushPendingOpenURLs();
}

void AppDelegate::flushPendingOpenURLs()
{
    if (!m_configured || !m_stores || m_pending.isEmpty())
        return;
    QList<QUrl> urls = std::exchange(m_pending, {});
    QList<Completion> completions = std::exchange(m_pendingCompletions, {});
    const quint64 generation = ++m_generation;
    spawn(lcQueue(), QStringLiteral("Opening files"),
          [this, urls = std::move(urls), generation, completions = std::move(completions)]() {
              return importAndPlay(urls, generation, completions);
          });
}

QCoro::Task<> AppDelegate::importAndPlay(QList<QUrl> urls, quint64 generation, QList<Completion> completions)
{
    QPointer<AppDelegate> self(this);
    auto importing = m_importer(std::move(urls));
    const LocalFileImportResult result = co_await std::move(importing);
    if (!self)
        co_return;
    const OpenedFilesOutcome outcome{int(result.tracks.size()), result.problems};
    if (generation == m_generation && outcome.openedAnything() && m_stores)
        m_stores->playLocalTracks(result.tracks);
    for (const Completion &completion : std::as_const(completions))
        completion(outcome);
    if (!self)
        co_return;
    if (!outcome.openedAnything() && m_showNotice)
        m_showNotice(outcome.notice());
    if (m_showPanel)
        m_showPanel();
}

} // namespace lunavo
