#pragma once

#include "core/Records.h"
#include "platform/FileChooser.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QUrl>
#include <memory>

namespace lunavo {

// The outcome of an import: one track per accepted audio file, in import order, and the
// number of files skipped because their extension is neither audio nor image.
struct LocalFileImportResult {
    QList<MediaTrack> tracks;
    int unsupportedCount = 0;

    static LocalFileImportResult empty() { return {}; }
    bool operator==(const LocalFileImportResult &) const = default;
};

// Turns chosen, dropped and opened files and folders into tracks of the local source.
// Everything that touches the disk (folder scans, tags, artwork) runs on a worker thread;
// the calls return on the caller's (main) thread. Nothing is shown, logged or thrown.
class LocalFileImporter {
public:
    // The audio extensions (lower case). A file's kind is decided by its extension alone.
    static const QSet<QString> &audioExtensions();

    static inline const QString dialogMessage = QStringLiteral("Choose audio files or folders containing music");
    static inline const QString dialogAcceptLabel = QStringLiteral("Choose");

    // Shows the open dialog for files or for folders and imports what the user picked;
    // an empty result when the user cancels.
    static QCoro::Task<LocalFileImportResult> selectFilesAndFolders(std::shared_ptr<FileChooser> chooser,
                                                                    FileChooser::Selection selection);

    // Imports local file URLs in the given order. Folders are scanned recursively (hidden
    // entries and symbolic links skipped, files sorted by path); a file given directly
    // counts by its extension. Locations that are not local files are ignored.
    static QCoro::Task<LocalFileImportResult> buildTracks(QList<QUrl> urls);
};

} // namespace lunavo
