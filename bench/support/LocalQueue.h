#pragma once

#include "core/Records.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace lunavo::bench {

// Track `i` of a music folder of twelve-track albums, shaped like the tracks the local importer
// makes; its (empty) file is made in `music`.
inline MediaTrack makeLocalTrack(const QDir &music, int i)
{
    const int album = i / 12;
    const QString path = music.filePath(QStringLiteral("Artist %1 - Album %2 - %3 Song number %4.flac")
                                            .arg(album % 300)
                                            .arg(album)
                                            .arg(i % 12 + 1)
                                            .arg(i));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    MediaTrack track;
    track.id = path;
    track.title = QStringLiteral("Song number %1").arg(i);
    track.trackArtist = QStringLiteral("Artist %1").arg(album % 300);
    track.albumArtist = track.trackArtist;
    track.albumName = QStringLiteral("Album %1").arg(album);
    track.durationMilliseconds = 180'000 + i;
    track.trackNumber = i % 12 + 1;
    track.discNumber = 1;
    track.artworkURL = QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/LunavoLocalArtwork/%1.jpg").arg(i));
    track.streamURL = QUrl::fromLocalFile(path);
    return track;
}

} // namespace lunavo::bench
