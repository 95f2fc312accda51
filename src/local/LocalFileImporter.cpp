#include "LocalFileImporter.h"

#include "LocalPaths.h"
#include "LocalTrackMetadata.h"
#include "core/Worker.h"

#include <QDirIterator>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

const QSet<QString> &imageExtensions()
{
    static const QSet<QString> extensions{u"jpg"_s,  u"jpeg"_s, u"png"_s, u"webp"_s, u"tif"_s,
                                          u"tiff"_s, u"bmp"_s,  u"gif"_s, u"heic"_s, u"heif"_s};
    return extensions;
}

enum class FileKind { audio, image, unsupported };

FileKind kindOf(const QString &fileName)
{
    const QString extension = localpaths::pathExtension(fileName).toLower();
    if (LocalFileImporter::audioExtensions().contains(extension))
        return FileKind::audio;
    if (imageExtensions().contains(extension))
        return FileKind::image;
    return FileKind::unsupported;
}

// One accepted audio file before its tags are read.
struct LocalAudioFile {
    QUrl url; // as given or as found by the scan
    std::optional<QUrl> folderArtworkURL; // only for files found by a folder scan
};

struct ScanResult {
    QList<LocalAudioFile> files;
    int unsupportedCount = 0;
    QList<LocalImportProblem> problems;
};

// Among the images of one folder: the one named cover, else folder, else front (any case,
// any extension), else the first in path order.
std::optional<QString> folderArtwork(QList<QString> images, const localpaths::PathOrder &order)
{
    if (images.isEmpty())
        return std::nullopt;
    order.sort(images, [](const QString &path) { return path; });
    for (const QString &name : {u"cover"_s, u"folder"_s, u"front"_s}) {
        for (const QString &image : std::as_const(images)) {
            const QString baseName = localpaths::deletingPathExtension(localpaths::lastComponent(image));
            if (baseName.compare(name, Qt::CaseInsensitive) == 0)
                return image;
        }
    }
    return images.first();
}

// Every regular file below `folderPath`. Hidden files and folders are left out, symbolic
// links are neither followed nor taken (no loops), unreadable folders are passed over.
ScanResult collectAudioFiles(const QString &folderPath, const localpaths::PathOrder &order)
{
    struct Folder {
        QList<QString> audio;
        QList<QString> images;
    };
    QHash<QString, Folder> folders;
    QList<QString> folderOrder; // first seen first, so that equal-ranking paths keep the scan's order
    ScanResult result;
    QDirIterator entries(folderPath, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo info = entries.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        const FileKind kind = kindOf(info.fileName());
        if (kind == FileKind::unsupported) {
            ++result.unsupportedCount;
            continue;
        }
        const QString folder = QDir::cleanPath(info.path());
        if (!folders.contains(folder))
            folderOrder.append(folder);
        Folder &entry = folders[folder];
        (kind == FileKind::audio ? entry.audio : entry.images).append(path);
    }
    for (const QString &folderPath : std::as_const(folderOrder)) {
        const Folder &folder = folders[folderPath];
        // A lone file in a folder is not an album: it gets no folder artwork.
        std::optional<QUrl> artwork;
        if (folder.audio.size() >= 2) {
            if (auto image = folderArtwork(folder.images, order))
                artwork = QUrl::fromLocalFile(*image);
        }
        for (const QString &path : folder.audio)
            result.files.append(LocalAudioFile{QUrl::fromLocalFile(path), artwork});
    }
    order.sort(result.files, [](const LocalAudioFile &file) { return localpaths::standardizedPath(file.url); });
    return result;
}

// Worker thread: decides, for each given location in order, which audio files it stands for.
ScanResult collectImport(const QList<QUrl> &urls)
{
    const localpaths::PathOrder order;
    ScanResult result;
    for (const QUrl &url : urls) {
        const std::optional<QString> localPath = localpaths::localFilePath(url);
        if (!localPath) {
            // A place of another computer that has no local path: nothing here to read.
            result.problems.append({url.toString(), LocalImportProblem::Reason::notFound});
            continue;
        }
        const QString &path = *localPath;
        // The user picked this location, so a symbolic link given here is followed.
        const QFileInfo info(path);
        if (!info.exists()) {
            // Nothing to read tags from and nothing to play: a track for it would only stall.
            result.problems.append({path, LocalImportProblem::Reason::notFound});
            continue;
        }
        if (info.isDir() || url.path().endsWith(QLatin1Char('/'))) {
            ScanResult scan = collectAudioFiles(path, order);
            if (scan.files.isEmpty())
                result.problems.append({path, LocalImportProblem::Reason::noAudioFiles});
            result.files.append(std::move(scan.files));
            result.unsupportedCount += scan.unsupportedCount;
            continue;
        }
        if (!info.isFile()) {
            result.problems.append({path, LocalImportProblem::Reason::notAudioFile});
            continue;
        }
        switch (kindOf(localpaths::lastComponent(path))) {
        case FileKind::audio:
            // Kept without a host: the saved queue and the player read the URL as a path.
            result.files.append(LocalAudioFile{url.host().isEmpty() ? url : QUrl::fromLocalFile(path), std::nullopt});
            break;
        case FileKind::image: result.problems.append({path, LocalImportProblem::Reason::notAudioFile}); break;
        case FileKind::unsupported:
            ++result.unsupportedCount;
            result.problems.append({path, LocalImportProblem::Reason::notAudioFile});
            break;
        }
    }
    return result;
}

QStringList dialogNameFilters()
{
    QStringList patterns;
    for (const QString &extension : LocalFileImporter::audioExtensions())
        patterns.append(u"*."_s + extension);
    patterns.sort();
    return {u"Audio files (%1)"_s.arg(patterns.join(QLatin1Char(' '))), u"All files (*)"_s};
}

} // namespace

QString LocalImportProblem::description() const
{
    switch (reason) {
    case Reason::notFound: return u"no such file or folder"_s;
    case Reason::notAudioFile: return u"not an audio file"_s;
    case Reason::noAudioFiles: return u"no audio files in this folder"_s;
    }
    return {};
}

const QSet<QString> &LocalFileImporter::audioExtensions()
{
    static const QSet<QString> extensions{u"mp3"_s,  u"flac"_s, u"wav"_s, u"aac"_s,  u"m4a"_s, u"m4b"_s,
                                          u"m4p"_s,  u"ogg"_s,  u"oga"_s, u"opus"_s, u"wma"_s, u"alac"_s,
                                          u"aiff"_s, u"aif"_s,  u"dsf"_s, u"dff"_s,  u"wv"_s,  u"ape"_s};
    return extensions;
}

QCoro::Task<LocalFileImportResult> LocalFileImporter::selectFilesAndFolders(std::shared_ptr<FileChooser> chooser,
                                                                            FileChooser::Selection selection)
{
    FileChooser::Request request;
    request.selection = selection;
    request.message = dialogMessage;
    request.acceptLabel = dialogAcceptLabel;
    request.allowsMultipleSelection = true;
    if (selection == FileChooser::Selection::files)
        request.nameFilters = dialogNameFilters();
    const std::optional<QList<QUrl>> chosen = co_await chooser->choose(std::move(request));
    if (!chosen)
        co_return LocalFileImportResult::empty();
    co_return co_await buildTracks(*chosen);
}

QCoro::Task<LocalFileImportResult> LocalFileImporter::buildTracks(QList<QUrl> urls)
{
    if (urls.isEmpty())
        co_return LocalFileImportResult::empty();
    // Named, not a temporary of the co_await: GCC 12 destroys a lambda's captures there twice.
    auto scanning = onWorker(Pool::blocking, [urls] { return collectImport(urls); });
    const ScanResult scan = co_await std::move(scanning);
    LocalFileImportResult result;
    result.unsupportedCount = scan.unsupportedCount;
    result.problems = scan.problems;
    if (scan.files.isEmpty())
        co_return result;

    QList<QUrl> fileURLs;
    fileURLs.reserve(scan.files.size());
    for (const LocalAudioFile &file : scan.files)
        fileURLs.append(file.url);
    const QList<LocalTrackMetadata> metadata = co_await LocalTrackMetadataLoader::readMetadata(fileURLs);

    result.tracks.reserve(scan.files.size());
    for (qsizetype i = 0; i < scan.files.size(); ++i) {
        const LocalAudioFile &file = scan.files.at(i);
        const LocalTrackMetadata &tags = metadata.at(i);
        MediaTrack track;
        track.id = localpaths::standardizedPath(file.url);
        track.durationMilliseconds = tags.durationMs;
        track.title = tags.title;
        track.trackArtist = tags.artist;
        track.albumArtist = tags.albumArtist;
        track.albumName = tags.albumName;
        track.artworkURL = tags.artworkURL ? tags.artworkURL : file.folderArtworkURL;
        track.trackNumber = tags.trackNumber;
        track.discNumber = tags.discNumber;
        track.streamURL = file.url;
        result.tracks.append(std::move(track));
    }
    co_return result;
}

} // namespace lunavo
