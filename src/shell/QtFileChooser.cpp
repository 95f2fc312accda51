/*
 * Shows a Qt open dialog and suspends the coroutine until it finishes, without a nested event
 * loop.
 */
#include "QtFileChooser.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace lunavo {

QCoro::Task<std::optional<QList<QUrl>>> QtFileChooser::choose(Request request)
{
    // The dialog has no parent and may be destroyed while the coroutine waits; the QPointer
    // reveals that afterwards.
    QPointer<QFileDialog> dialog = new QFileDialog;
    dialog->setWindowTitle(request.message);
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
    // Folder mode ignores both the multiple-selection flag and the name filters.
    if (request.selection == Selection::folders) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (!request.nameFilters.isEmpty())
            dialog->setNameFilters(request.nameFilters);
    }
    dialog->open();
    dialog->raise();
    dialog->activateWindow();

    auto finished = qCoro(dialog.data(), &QFileDialog::finished);
    const int result = co_await std::move(finished);
    // A destroyed dialog, a cancelled one and an empty selection all give the caller nullopt,
    // never an empty list.
    if (!dialog)
        co_return std::nullopt;
    const QList<QUrl> urls = dialog->selectedUrls();
    // The URLs are read before this, and deletion is deferred because the dialog may still be
    // emitting `finished`.
    dialog->deleteLater();
    if (result != QDialog::Accepted || urls.isEmpty())
        co_return std::nullopt;
    co_return urls;
}

} // namespace lunavo
