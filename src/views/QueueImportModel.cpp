/*
 * Turns files picked in a dialog or dropped on the queue into tracks, then either plays them or
 * holds them for the user's choice. Both entry points are coroutines that end in
 * `presentImportActions`, which plays at once when the target has no current track and otherwise
 * parks the tracks in the pending fields. The play, add-next and append actions each hand the
 * pending list to the target before `clearPendingImport` empties it. `panelClosed` and
 * `panelReopened` work as a pair to decide whether a waiting card survives the next opening.
 */
#include "QueueImportModel.h"

#include "core/Worker.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace lunavo {

LocalImportSource LocalImportSource::importer(std::shared_ptr<FileChooser> chooser)
{
    LocalImportSource source;
    // The lambda holds its own share of the chooser, so the chooser lives as long as any copy of
    // this source.
    source.selectFilesAndFolders = [chooser](FileChooser::Selection selection) {
        return LocalFileImporter::selectFilesAndFolders(chooser, selection);
    };
    source.buildTracks = [](QList<QUrl> urls) { return LocalFileImporter::buildTracks(std::move(urls)); };
    return source;
}

QueueImportModel::QueueImportModel(LocalImportTarget &target, LocalImportSource source, Clock &clock, QObject *parent)
    : QObject(parent), m_target(target), m_source(std::move(source)),
      m_feedback(clock, kFeedbackDurationMs, [this] { Q_EMIT stateChanged(); })
{
}

QueueImportModel::~QueueImportModel()
{
    // The panel's views are made afresh at each opening, also while a dialog of the old ones
    // is up; its end can no longer be reported, so the panel hears now that it is over.
    if (m_openFileDialogs > 0)
        Q_EMIT fileDialogChanged(false);
}

QString QueueImportModel::importDestinationMessage() const
{
    // With 3 tracks and 1 unsupported file this reads "3 tracks ready. 1 unsupported file
    // skipped."; a count of 0 unsupported adds no second sentence.
    const qsizetype count = m_pendingTracks.size();
    QString message = QString::number(count) + (count == 1 ? u" track ready."_s : u" tracks ready."_s);
    if (m_pendingUnsupportedCount >= 1) {
        message += u' ' + QString::number(m_pendingUnsupportedCount)
            + (m_pendingUnsupportedCount == 1 ? u" unsupported file skipped."_s : u" unsupported files skipped."_s);
    }
    return message;
}

void QueueImportModel::setDropTargeted(bool targeted)
{
    if (targeted == m_isDropTargeted)
        return;
    m_isDropTargeted = targeted;
    Q_EMIT stateChanged();
}

QCoro::Task<> QueueImportModel::chooseLocalFiles(FileChooser::Selection selection)
{
    // The model may be destroyed while the dialog is up, so no member may be touched after the
    // `co_await` until this pointer has been checked.
    QPointer<QueueImportModel> self(this);
    ++m_openFileDialogs;
    Q_EMIT fileDialogChanged(true);
    LocalFileImportResult result;
    try {
        auto chosen = m_source.selectFilesAndFolders(selection);
        result = co_await chosen;
    } catch (...) {
        // A failure becomes an empty result, so the code below still reports the dialog as closed.
        result = LocalFileImportResult::empty();
    }
    if (!self)
        co_return;
    --m_openFileDialogs;
    Q_EMIT fileDialogChanged(false);
    presentImportActions(result);
}

bool QueueImportModel::dropFiles(const QList<QUrl> &urls)
{
    // Comes before the mode check so that a refused drop also ends the highlight.
    setDropTargeted(false);
    if (!m_target.isLocalMode())
        return false;
    importDroppedFiles(urls);
    return true;
}

QCoro::Task<> QueueImportModel::importDroppedFiles(QList<QUrl> urls)
{
    QPointer<QueueImportModel> self(this);
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (url.isValid() && url.isLocalFile())
            files.append(url);
    }
    if (files.isEmpty()) {
        showImportFeedback(u"No files found in drop."_s);
        co_return;
    }
    LocalFileImportResult result;
    try {
        auto built = m_source.buildTracks(files);
        result = co_await built;
    } catch (...) {
        result = LocalFileImportResult::empty();
    }
    if (self)
        presentImportActions(result);
}

void QueueImportModel::presentImportActions(const LocalFileImportResult &result)
{
    // Skipped files are counted in the card's message here, so this path shows no separate notice.
    // A later import replaces the pending tracks.
    if (!result.tracks.isEmpty() && m_target.hasCurrentTrack()) {
        m_pendingTracks = result.tracks;
        m_pendingUnsupportedCount = result.unsupportedCount;
        m_isPresented = true;
        // A card that arrives while the panel is closed must outlive the next opening, so a mark
        // left by `panelClosed` is dropped.
        m_discardAtOpening = false;
        Q_EMIT stateChanged();
        return;
    }
    if (!result.tracks.isEmpty())
        m_target.playLocalTracks(result.tracks);
    if (result.unsupportedCount > 0)
        showImportFeedback(u"Unsupported audio files skipped."_s);
}

void QueueImportModel::playPending()
{
    m_target.playLocalTracks(m_pendingTracks);
    clearPendingImport();
}

void QueueImportModel::addPendingNext()
{
    if (!m_target.hasCurrentTrack())
        return; // the button is disabled then
    m_target.insertLocalTracksNext(m_pendingTracks);
    clearPendingImport();
}

void QueueImportModel::appendPending()
{
    m_target.appendLocalTracks(m_pendingTracks);
    clearPendingImport();
}

void QueueImportModel::clearPendingImport()
{
    // A dropped folder can hold thousands of files: the list is freed off the main thread.
    releaseOnWorker(std::exchange(m_pendingTracks, {}));
    m_pendingUnsupportedCount = 0;
    m_isPresented = false;
    Q_EMIT stateChanged();
}

void QueueImportModel::showImportFeedback(const QString &message) { m_feedback.show(message); }

void QueueImportModel::panelClosed() { m_discardAtOpening = m_isPresented; }

void QueueImportModel::panelReopened()
{
    m_isDropTargeted = false;
    m_feedback.clear();
    // The exchange uses up the mark, so it counts for one opening only. `clearPendingImport` emits
    // `stateChanged` itself, hence the early return.
    if (std::exchange(m_discardAtOpening, false) && m_isPresented) {
        clearPendingImport();
        return;
    }
    Q_EMIT stateChanged();
}

} // namespace lunavo
