#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace lunavo {

// What the local source shows of one audio file. Every text field has a fallback, so a file
// without tags, or one that cannot be opened at all, still yields a complete record.
struct LocalTrackMetadata {
    QString title;
    std::optional<QString> artist;
    std::optional<QString> albumArtist;
    QString albumName;
    std::optional<int> trackNumber;
    std::optional<int> discNumber;
    std::optional<qint64> durationMs;
    std::optional<QUrl> artworkURL; // the cached copy of the embedded picture
    bool operator==(const LocalTrackMetadata &) const = default;
};

// Reads tags (TagLib), duration (TagLib, else GstDiscoverer) and the embedded picture of
// local audio files. The embedded picture is copied into a private cache folder, since a
// track carries its artwork as a URL.
class LocalTrackMetadataLoader {
public:
    // Reads the files one after another on a worker thread and returns the records in the
    // given order. Call on the main thread: the artwork map is only touched there. Never fails.
    static QCoro::Task<QList<LocalTrackMetadata>> readMetadata(QList<QUrl> urls);

    // A track or disc number from tag text: the first non-empty piece between slashes
    // ("3/12" -> 3, "/12" -> 12), an optional sign and ASCII digits only; nothing else
    // parses. Numbers outside int's range are absent.
    static std::optional<int> integerMetadataValue(const QString &text);

    // A duration in nanoseconds (GStreamer's clock time) as whole milliseconds; zero or
    // GST_CLOCK_TIME_NONE is no duration.
    static std::optional<qint64> durationFromNanoseconds(quint64 nanoseconds);

    // The cache folder "LunavoLocalArtwork" under the user's cache dir. Created with mode
    // 0700 when missing; refused (nullopt) when it is a symbolic link, not a folder, or
    // owned by someone else. Any thread.
    static std::optional<QString> artworkFolder();

    // The artwork file's name: the SHA-256 of the track's standardized path, in hex, with
    // the extension ".artwork". The content is the picture exactly as embedded.
    static QString artworkFileName(const QUrl &trackURL);

    // Track URL (as given) -> artwork file, for this run. Main thread only.
    static QHash<QUrl, QUrl> &artworkCache();
};

} // namespace lunavo
