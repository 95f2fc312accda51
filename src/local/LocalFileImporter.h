#pragma once

#include "core/Records.h"
#include "platform/FileChooser.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QUrl>
#include <memory>

namespace lunavo {

// A location given to the importer that yields no track, and why.
struct LocalImportProblem {
    enum class Reason { notFound, notAudioFile, noAudioFiles };

    QString path; // the local path as given, or the URL when it names no file of this computer
    Reason reason = Reason::notFound;

    // "no such file or folder", "not an audio file", "no audio files in this folder".
    QString description() const;
    bool operator==(const LocalImportProblem &) const = default;
};

// The outcome of an import: one track per accepted audio file, in import order, the number
// of files skipped because their extension is neither audio nor image, and every given
// location that yielded no track.
struct LocalFileImportResult {
    QList<MediaTrack> tracks;
    int unsupportedCount = 0;
    QList<LocalImportProblem> problems;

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
    // counts by its extension. A location that does not exist, or is no file of this
    // computer (another host, another scheme), yields no track and is reported as not found.
    static QCoro::Task<LocalFileImportResult> buildTracks(QList<QUrl> urls);
};

} // namespace lunavo
