#pragma once

#include "core/SettingsStore.h"
#include "platform/QSettingsKeyValueStore.h"
#include "platform/SettingsFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

// The saved profile and queue files the settings file tests start from, and the reading and
// writing of files on disk they share.
namespace lunavo::testing {

using namespace Qt::StringLiterals;

inline const QString kProfileEntry = u"app.settings.profile.plex-jane"_s;
// Where the profile's queue lists are kept, beside the settings file.
inline const QString kQueueListsFile = u"Lunavo.conf.app.settings.profile.plex-jane.playQueue"_s;

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline unsigned fileMode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A Plex profile as a user has it after a while: a chosen server, changed display and playback
// options, and a saved queue whose texts need escaping in the file.
inline AppSettings realisticProfile()
{
    AppSettings s;
    s.mediaSource = ActiveMediaSource::plex;
    s.server = {u"4f1c2d9e8a7b6c5d"_s, u"3"_s};
    s.display.themePreference = AppThemePreference::dark;
    s.display.menuBarFormat = {MenuBarField::albumArtist, MenuBarField::albumName};
    s.display.sectionVisibility.showStations = false;
    s.playback.loudnessLevelingEnabled = true;
    s.playback.fallbackLoudnessGainDecibels = -8;
    s.playback.selectedAudioOutputDeviceUID = u"alsa_output.usb-DAC-00.analog-stereo"_s;
    s.localQueue.filePaths = {u"/home/jane/Music/Ölüdeniz; \"live\".flac"_s};
    for (int i = 0; i < 8; ++i) {
        MediaTrack t;
        t.id = QString::number(18000 + i);
        t.playQueueItemID = QString::number(900 + i);
        t.ratingKey = t.id;
        t.albumRatingKey = u"1700"_s;
        t.artistRatingKey = u"1650"_s;
        t.durationMilliseconds = 201000 + i * 1000;
        t.title = i % 2 ? u"Grüße, \"Nr. %1\" = ♫"_s.arg(i) : u"Track %1 \\ (Remix)"_s.arg(i);
        t.trackArtist = u"Sigur Rós"_s;
        t.albumArtist = u"Sigur Rós"_s;
        t.albumName = u"( )"_s;
        t.artworkURL = QUrl(
            u"https://192-168-1-20.abc.plex.direct:32400/library/metadata/1700/thumb/1699999999?X-Plex-Token=tok"_s);
        t.trackNumber = i + 1;
        t.discNumber = 1;
        t.streamURL = QUrl(
            u"https://192-168-1-20.abc.plex.direct:32400/library/parts/%1/file.flac?X-Plex-Token=tok"_s.arg(52000 + i));
        s.lastPlayQueue.tracks.append(PersistedPlayQueueTrack::fromMediaTrack(t));
    }
    s.lastPlayQueue.currentTrackID = u"18003"_s;
    s.lastPlayQueue.isShuffleEnabled = true;
    return s;
}

// The settings file, its backup and the queue lists as two runs leave them: the first saves
// the profile, the second reads it cleanly and so backs it up. With `reopened` false, as the
// first run alone leaves them.
struct SavedFiles {
    AppSettings settings;
    QByteArray file;
    QByteArray backup;
    QByteArray queueLists;

    // Into the folder of `path`, with `file` in place of the settings file.
    void writeBeside(const QString &path, const QByteArray &settingsFile) const
    {
        writeAll(path, settingsFile);
        writeAll(path + u".bak"_s, backup);
        writeAll(QFileInfo(path).absoluteDir().filePath(kQueueListsFile), queueLists);
    }
};

inline SavedFiles savedFiles(bool reopened = true)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    SavedFiles saved;
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        store.switchProfile(u"plex-Jane"_s, realisticProfile());
        saved.settings = store.settings();
    }
    if (reopened) {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
    }
    saved.file = readAll(path);
    saved.backup = readAll(path + u".bak"_s);
    saved.queueLists = readAll(dir.filePath(kQueueListsFile));
    return saved;
}

// The stored text of the profile as the store sees it in `file`, if the entry is there, and
// whether that text reads in full.
struct StoredProfile {
    std::optional<QByteArray> text;
    bool readsInFull = false;
};

inline StoredProfile storedProfile(const QString &file)
{
    StoredProfile stored;
    QByteArray foreign;
    const QHash<QString, QVariant> values = SettingsFileWriter::readFile(file, &foreign);
    const QVariant value = values.value(kProfileEntry);
    if (value.typeId() == QMetaType::QByteArray)
        stored.text = value.toByteArray();
    else if (value.typeId() == QMetaType::QString)
        stored.text = value.toString().toUtf8();
    else if (value.typeId() == QMetaType::QStringList)
        stored.text = value.toStringList().join(u", "_s).toUtf8();
    if (stored.text) {
        QStringList unread;
        stored.readsInFull = AppSettings::decode(*stored.text, &unread) && unread.isEmpty();
    }
    return stored;
}

inline const QString kQueueListsCopy = kQueueListsFile + u".bak"_s;

// The saved queue's files after a few runs: the first saves the profile with its eight tracks;
// the second (`reopened`) reads it cleanly, which backs it up; the last drops a track and moves
// the current track, so the lists file holds seven tracks and their clean copy the eight as read
// (without `reopened`, the seven as last saved).
struct QueueFiles {
    AppSettings before; // eight tracks, current 18003
    AppSettings after; // seven tracks, current 18005
    QByteArray file, backup, lists, listsCopy;
    // The lists file the drop replaced (eight tracks).
    QByteArray olderLists;

    void writeInto(const QString &dir) const
    {
        writeAll(dir + u"/Lunavo.conf"_s, file);
        writeAll(dir + u"/Lunavo.conf.bak"_s, backup);
        writeAll(dir + u'/' + kQueueListsFile, lists);
        writeAll(dir + u'/' + kQueueListsCopy, listsCopy);
    }
};

inline QueueFiles queueFiles(bool reopened)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    QueueFiles files;
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        store.switchProfile(u"plex-Jane"_s, realisticProfile());
        files.before = store.settings();
        EXPECT_TRUE(store.flush());
        files.olderLists = readAll(dir.filePath(kQueueListsFile));
        if (!reopened) {
            store.update([](AppSettings &s) {
                s.lastPlayQueue.tracks.removeLast();
                s.lastPlayQueue.currentTrackID = u"18005"_s;
            });
            files.after = store.settings();
        }
    }
    if (reopened) {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        store.update([](AppSettings &s) {
            s.lastPlayQueue.tracks.removeLast();
            s.lastPlayQueue.currentTrackID = u"18005"_s;
        });
        files.after = store.settings();
    }
    files.file = readAll(path);
    files.backup = readAll(path + u".bak"_s);
    files.lists = readAll(dir.filePath(kQueueListsFile));
    files.listsCopy = readAll(dir.filePath(kQueueListsCopy));
    return files;
}

// What a restart shows of the saved queue: the tracks, and the current track and shuffle flag
// that go with them.
inline LastPlayQueueSettings shownQueue(const SettingsStore &store)
{
    return store.savedQueueSettling()(store.settings().lastPlayQueue);
}

} // namespace lunavo::testing
