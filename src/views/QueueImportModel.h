#pragma once

#include "core/Clock.h"
#include "core/Records.h"
#include "local/LocalFileImporter.h"
#include "platform/FileChooser.h"
#include "TimedNotice.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace lunavo {

// What the local-file import needs of the application state and the queue.
class LocalImportTarget {
public:
    virtual ~LocalImportTarget() = default;
    virtual bool isLocalMode() const = 0; // AppState.isLocalMode
    virtual bool hasCurrentTrack() const = 0; // QueueManager.currentTrack is set
    virtual void playLocalTracks(QList<MediaTrack> tracks) = 0;
    virtual void insertLocalTracksNext(QList<MediaTrack> tracks) = 0;
    virtual void appendLocalTracks(QList<MediaTrack> tracks) = 0;
};

// How files become tracks; LocalFileImporter's by default.
struct LocalImportSource {
    LocalImportSource() = default;
    std::function<QCoro::Task<LocalFileImportResult>(FileChooser::Selection)> selectFilesAndFolders;
    std::function<QCoro::Task<LocalFileImportResult>(QList<QUrl>)> buildTracks;

    static LocalImportSource importer(std::shared_ptr<FileChooser> chooser);
};

// The queue tab's import of local files, from the open dialog or a drop: the tracks play at
// once when nothing is current, else a card asks whether to play them, add them next or
// append them. Short notices report skipped files and empty drops for 2.5 s.
class QueueImportModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(bool isImportDestinationPresented READ isImportDestinationPresented NOTIFY stateChanged)
    Q_PROPERTY(QString importDestinationMessage READ importDestinationMessage NOTIFY stateChanged)
    Q_PROPERTY(bool canAddNext READ canAddNext NOTIFY stateChanged)
    Q_PROPERTY(QString importFeedback READ importFeedback NOTIFY stateChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY stateChanged)
    Q_PROPERTY(bool showsDropHighlight READ showsDropHighlight NOTIFY stateChanged)
    Q_PROPERTY(bool isLocalMode READ isLocalMode NOTIFY stateChanged)
public:
    static constexpr qint64 kFeedbackDurationMs = 2500;

    QueueImportModel(LocalImportTarget &target, LocalImportSource source, Clock &clock = Clock::system(),
                     QObject *parent = nullptr);
    ~QueueImportModel() override;

    bool isImportDestinationPresented() const { return m_isPresented; }
    const QList<MediaTrack> &pendingImportTracks() const { return m_pendingTracks; }
    int pendingUnsupportedCount() const { return m_pendingUnsupportedCount; }
    QString importDestinationMessage() const;
    bool canAddNext() const { return m_target.hasCurrentTrack(); }
    QString importFeedback() const { return m_feedback.text().value_or(QString()); }
    bool hasImportFeedback() const { return m_feedback.text().has_value(); }
    bool isDropTargeted() const { return m_isDropTargeted; }
    void setDropTargeted(bool targeted);
    bool isLocalMode() const { return m_target.isLocalMode(); }
    bool showsDropHighlight() const { return m_isDropTargeted && m_target.isLocalMode(); }

    // The queue or the source changed (the current track decides "Add Next").
    void refresh() { Q_EMIT stateChanged(); }
    // The panel went off screen: a card on screen now is discarded at the next opening.
    void panelClosed();
    // The panel opened again: a notice, a drop highlight and a card that was on screen when the
    // panel closed are gone, without importing. An open dialog stays, and the card its answer
    // brings while the panel is closed waits for the user's choice.
    void panelReopened();

    // The open dialog, for files or for folders.
    Q_INVOKABLE void chooseFiles() { chooseLocalFiles(FileChooser::Selection::files); }
    Q_INVOKABLE void chooseFolders() { chooseLocalFiles(FileChooser::Selection::folders); }
    QCoro::Task<> chooseLocalFiles(FileChooser::Selection selection);
    // Dropped locations; refused (false) outside local-files mode. Only local files count.
    Q_INVOKABLE bool dropFiles(const QList<QUrl> &urls);
    QCoro::Task<> importDroppedFiles(QList<QUrl> urls);
    void presentImportActions(const LocalFileImportResult &result);

    Q_INVOKABLE void playPending();
    Q_INVOKABLE void addPendingNext();
    Q_INVOKABLE void appendPending();
    Q_INVOKABLE void clearPendingImport();
    void showImportFeedback(const QString &message);

Q_SIGNALS:
    void stateChanged();
    // True while the open dialog is on screen.
    void fileDialogChanged(bool isOpen);

private:
    LocalImportTarget &m_target;
    LocalImportSource m_source;
    QList<MediaTrack> m_pendingTracks;
    int m_pendingUnsupportedCount = 0;
    bool m_isPresented = false;
    // The card was on screen when the panel closed.
    bool m_discardAtOpening = false;
    bool m_isDropTargeted = false;
    int m_openFileDialogs = 0;
    TimedNotice m_feedback;
};

} // namespace lunavo
