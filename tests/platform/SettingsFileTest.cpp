#include "core/SettingsStore.h"
#include "platform/QSettingsKeyValueStore.h"
#include "platform/SettingsFileWriter.h"
#include "support/CaptureStderr.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

const QString kProfileEntry = u"app.settings.profile.plex-jane"_s;
// Where the profile's queue lists are kept, beside the settings file.
const QString kQueueListsFile = u"Lunavo.conf.app.settings.profile.plex-jane.playQueue"_s;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

unsigned fileMode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

QStringList filesIn(const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// A Plex profile as a user has it after a while: a chosen server, changed display and playback
// options, and a saved queue whose texts need escaping in the file.
AppSettings realisticProfile()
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

SavedFiles savedFiles(bool reopened = true)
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

// How many stored values differ: one per group, one per saved track of an equally long queue.
int differingValues(const AppSettings &a, const AppSettings &b)
{
    int n = (a.display != b.display) + (a.server != b.server) + (a.playback != b.playback)
        + (a.mediaSource != b.mediaSource) + (a.navidromeConfig != b.navidromeConfig) + (a.localQueue != b.localQueue);
    const auto &qa = a.lastPlayQueue;
    const auto &qb = b.lastPlayQueue;
    if (qa.tracks.size() != qb.tracks.size())
        return n + 100;
    for (qsizetype i = 0; i < qa.tracks.size(); ++i)
        n += qa.tracks.at(i) != qb.tracks.at(i);
    return n + (qa.currentTrackID != qb.currentTrackID) + (qa.isShuffleEnabled != qb.isShuffleEnabled);
}

// The stored text of the profile as the store sees it in `file`, if the entry is there, and
// whether that text reads in full.
struct StoredProfile {
    std::optional<QByteArray> text;
    bool readsInFull = false;
};

StoredProfile storedProfile(const QString &file)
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

// Opens a damaged settings file beside an intact backup, changes one setting, and opens the
// result once more. Checks what every damage must leave: the profile stays active, its text is
// kept aside (privately) when it did not read in full, and the change is saved beside what
// was kept. Returns the settings the damaged file opened with.
AppSettings openDamaged(const QString &dir, const QByteArray &damaged, const SavedFiles &saved)
{
    const QString path = dir + u"/Lunavo.conf"_s;
    saved.writeBeside(path, damaged);
    const StoredProfile stored = storedProfile(path);

    AppSettings opened;
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        EXPECT_EQ(store.currentProfileKey(), u"plex-jane"_s);
        opened = store.settings();
        store.update([](AppSettings &s) { s.display.themePreference = AppThemePreference::light; });
    }
    AppSettings expected = opened;
    expected.display.themePreference = AppThemePreference::light;
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        EXPECT_EQ(store.currentProfileKey(), u"plex-jane"_s);
        EXPECT_EQ(store.settings(), expected);
    }

    const QStringList aside
        = QDir(dir).entryList({u"Lunavo.conf.app.settings.profile.plex-jane.unreadable-*"_s}, QDir::Files);
    if (stored.text && !stored.readsInFull) {
        EXPECT_EQ(aside.size(), 1);
        if (aside.size() == 1) {
            EXPECT_EQ(readAll(dir + u'/' + aside.at(0)), *stored.text);
            EXPECT_EQ(fileMode(dir + u'/' + aside.at(0)), 0600u);
        }
    } else {
        EXPECT_TRUE(aside.isEmpty());
    }
    EXPECT_EQ(fileMode(path), 0600u);
    return opened;
}

// Limits the size of any file this process writes; a write beyond it fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

TEST(SettingsFile, SettingsWrittenByOneRunAreReadByTheNext)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"config/Lunavo/Lunavo.conf"_s);

    AppSettings written;
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        store.switchProfile(u"navidrome-Home Server"_s);
        store.update([](AppSettings &s) {
            s.mediaSource = ActiveMediaSource::navidrome;
            s.navidromeConfig = {u"Home Server"_s, u"http://n.test:4533/sub/path"_s, std::nullopt, u"a+b"_s};
            s.display.themePreference = AppThemePreference::dark;
            MediaTrack t;
            t.id = u"tr-1"_s;
            t.title = u"Grüße / ♫ = \"quoted\""_s;
            t.albumName = u"A;B,C"_s;
            t.streamURL = QUrl(u"http://n.test:4533/rest/stream?u=a%2Bb&t=x&s=y&id=tr-1"_s);
            s.lastPlayQueue.tracks = {PersistedPlayQueueTrack::fromMediaTrack(t)};
            s.lastPlayQueue.currentTrackID = u"tr-1"_s;
        });
        written = store.settings();
    }

    EXPECT_EQ(fileMode(path), 0600u);

    QSettingsKeyValueStore defaults(path);
    SettingsStore next(defaults);
    EXPECT_EQ(next.currentProfileKey(), u"navidrome-home-server"_s);
    EXPECT_EQ(next.settings(), written);
    EXPECT_EQ(next.settings().lastPlayQueue.tracks.at(0).mediaTrack().streamURL.query(), u"id=tr-1"_s);
    ASSERT_TRUE(next.flush());
    EXPECT_EQ(fileMode(path + u".bak"_s), 0600u);
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The settings file stays small whatever the queue's length: the queue's lists have a file of
// their own, written when they change and not when only the current track does.
TEST(SettingsFile, TheQueueListsHaveAFileOfTheirOwnWrittenOnlyWhenTheyChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    const QString lists = dir.filePath(kQueueListsFile);
    QSettingsKeyValueStore defaults(path);
    SettingsStore store(defaults);
    store.switchProfile(u"plex-Jane"_s, realisticProfile());
    ASSERT_TRUE(store.flush());
    EXPECT_FALSE(readAll(path).contains("library/parts"));
    EXPECT_EQ(AppSettings::decodeQueueLists(readAll(lists)).tracks, realisticProfile().lastPlayQueue.tracks.list());
    EXPECT_EQ(fileMode(lists), 0600u);

    const ino_t written = inodeOf(lists);
    store.update([](AppSettings &s) { s.lastPlayQueue.currentTrackID = u"18005"_s; });
    store.update([](AppSettings &s) { s.display.themePreference = AppThemePreference::light; });
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(inodeOf(lists), written);

    store.update([](AppSettings &s) { s.lastPlayQueue.tracks.removeLast(); });
    ASSERT_TRUE(store.flush());
    EXPECT_NE(inodeOf(lists), written);
    EXPECT_EQ(AppSettings::decodeQueueLists(readAll(lists)).tracks.size(), 7);

    QSettingsKeyValueStore reopened(path);
    EXPECT_EQ(SettingsStore(reopened).settings(), store.settings());
}

// Queue lists that no longer read are kept aside, privately, before this run's first save of
// the lists replaces them; lists that read are replaced as they are, and only the first
// replacement of a run looks.
TEST(SettingsFile, DamagedQueueListsAreKeptAsideBeforeTheFirstSaveReplacesThem)
{
    const SavedFiles saved = savedFiles();
    QByteArray badTrack = saved.queueLists;
    badTrack.replace("\"durationMilliseconds\":201000", "\"durationMilliseconds\":\"long\"");
    ASSERT_NE(badTrack, saved.queueLists);
    struct Case {
        const char *name;
        QByteArray lists;
        bool keptAside;
    };
    const Case cases[] = {
        {"cut short", saved.queueLists.left(saved.queueLists.size() / 2), true},
        {"not json", QByteArray("{not json"), true},
        {"a track that does not read", badTrack, true},
        {"intact", saved.queueLists, false},
    };
    QTemporaryDir root;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = root.filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
        const QString path = dir + u"/Lunavo.conf"_s;
        saved.writeBeside(path, saved.file);
        writeAll(dir + u'/' + kQueueListsFile, c.lists);
        {
            QSettingsKeyValueStore defaults(path);
            SettingsStore store(defaults);
            store.update([](AppSettings &s) {
                s.lastPlayQueue = realisticProfile().lastPlayQueue;
                s.lastPlayQueue.tracks.removeLast();
            });
            ASSERT_TRUE(store.flush());
            store.update([](AppSettings &s) { s.lastPlayQueue.tracks.removeLast(); });
        }
        const QStringList aside = QDir(dir).entryList({kQueueListsFile + u".unreadable-*"_s}, QDir::Files);
        ASSERT_EQ(aside.size(), c.keptAside ? 1 : 0);
        if (c.keptAside) {
            EXPECT_EQ(readAll(dir + u'/' + aside.at(0)), c.lists);
            EXPECT_EQ(fileMode(dir + u'/' + aside.at(0)), 0600u);
        }
        const AppSettings::StoredQueueLists lists
            = AppSettings::decodeQueueLists(readAll(dir + u'/' + kQueueListsFile));
        EXPECT_TRUE(lists.readInFull);
        EXPECT_EQ(lists.tracks.size(), 6);
    }
}

// A file of an earlier version holds the lists in the profile itself: it opens with its queue,
// and its next write moves the lists into their own file.
TEST(SettingsFile, AProfileHoldingItsQueueListsOpensAndMovesThemApart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    writeAll(path,
             SettingsFileWriter::iniText(
                 {{u"app.settings.activeProfileKey"_s, u"plex-jane"_s}, {kProfileEntry, realisticProfile().encode()}}));
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        EXPECT_EQ(store.settings(), realisticProfile());
        store.update([](AppSettings &s) { s.lastPlayQueue.currentTrackID = u"18001"_s; });
    }
    EXPECT_FALSE(readAll(path).contains("library/parts"));
    EXPECT_EQ(AppSettings::decodeQueueLists(readAll(dir.filePath(kQueueListsFile))).tracks,
              realisticProfile().lastPlayQueue.tracks.list());
    QSettingsKeyValueStore defaults(path);
    AppSettings expected = realisticProfile();
    expected.lastPlayQueue.currentTrackID = u"18001"_s;
    EXPECT_EQ(SettingsStore(defaults).settings(), expected);
}

// What is asked for is what stands at that moment: a value handed over and not yet written,
// or the file as it was, even when a newer value replaces the file before it is read.
TEST(SettingsFile, AValueKeptApartReadsAsItStoodWhenAskedFor)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"s.conf"_s);
    QSettingsKeyValueStore defaults(path);
    EXPECT_TRUE(defaults.dataApart(u"k"_s)->bytes().isEmpty());
    defaults.setDataApart(u"k"_s, [] { return QByteArray("first"); });
    ASSERT_TRUE(defaults.flush());
    const std::shared_ptr<LazyBytes> asked = defaults.dataApart(u"k"_s);
    defaults.setDataApart(u"k"_s, [] { return QByteArray("second"); });
    EXPECT_EQ(defaults.dataApart(u"k"_s)->bytes(), QByteArray("second"));
    ASSERT_TRUE(defaults.flush());
    EXPECT_EQ(asked->bytes(), QByteArray("first"));
    EXPECT_EQ(readAll(path + u".k"_s), QByteArray("second"));
    EXPECT_EQ(QSettingsKeyValueStore(path).dataApart(u"k"_s)->bytes(), QByteArray("second"));
    EXPECT_FALSE(readAll(path).contains("second"));
}

TEST(SettingsFile, KeysWithSlashesStayFlat)
{
    QTemporaryDir dir;
    QSettingsKeyValueStore defaults(dir.filePath(u"s.conf"_s));
    defaults.setString(u"a/b"_s, u"v"_s);
    EXPECT_EQ(defaults.string(u"a/b"_s), u"v"_s);
    EXPECT_FALSE(defaults.data(u"missing"_s));
    defaults.remove(u"a/b"_s);
    EXPECT_FALSE(defaults.string(u"a/b"_s));
}

TEST(SettingsFile, AValueEncodedLaterReadsAtOnceAndAnEncodingThatGivesNothingKeepsTheOldValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"s.conf"_s);
    {
        QSettingsKeyValueStore defaults(path);
        defaults.setData(u"k"_s, "old");
        defaults.setDataEncodedLater(u"k"_s, [] { return QByteArray("new"); });
        EXPECT_EQ(defaults.data(u"k"_s), QByteArray("new"));
        ASSERT_TRUE(defaults.flush());
        defaults.setDataEncodedLater(u"k"_s, [] { return QByteArray(); });
        EXPECT_EQ(defaults.data(u"k"_s), QByteArray("new"));
    }
    EXPECT_EQ(QSettingsKeyValueStore(path).data(u"k"_s), QByteArray("new"));
}

TEST(SettingsFile, TheWrittenFileReadsBackThroughQSettingsValueForValue)
{
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    const QHash<QString, QVariant> values = {
        {u"plain"_s, u"plex-jane"_s},
        {u"spaces and ; , = signs"_s, u"  a; b, c = d  "_s},
        {u"at"_s, u"@ByteArray(not bytes)"_s},
        {u"escapes"_s, u"quote \" backslash \\ tab \t newline \n nul "_s + QChar(0) + u"a"_s},
        {u"hex digit after an escape"_s, u"\u0001f\u00e9e\u00e9A"_s},
        {u"unicode ☃ 𝄞"_s, u"Ölüdeniz ♫ 𝄞"_s},
        {u"empty"_s, QString()},
        {u"bytes"_s, everyByte},
        {u"json"_s, realisticProfile().encode()},
        {u"group/key"_s, u"in a section"_s},
        {u"list"_s, QStringList{u"a, b"_s, u"@c"_s}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(u"round-trip.conf"_s);
    ASSERT_TRUE(SettingsFileWriter::writeFileAtomically(path, SettingsFileWriter::iniText(values)));
    const QSettings read(path, QSettings::IniFormat);
    EXPECT_EQ(read.status(), QSettings::NoError);
    EXPECT_EQ(read.allKeys().size(), values.size());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant back = read.value(it.key());
        EXPECT_EQ(back.typeId(), it.value().typeId()) << it.key().toStdString();
        EXPECT_EQ(back, it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(fileMode(path), 0600u);
}

TEST(SettingsFile, AFileSavedThroughQSettingsAsBeforeStillOpens)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    {
        QSettings old(path, QSettings::IniFormat);
        old.setValue(u"app.settings.activeProfileKey"_s, u"plex-jane"_s);
        old.setValue(kProfileEntry, realisticProfile().encode());
        old.setValue(u"app.settings.profile.local-files"_s, QByteArray("{}"));
    }
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        EXPECT_EQ(store.currentProfileKey(), u"plex-jane"_s);
        EXPECT_EQ(store.settings(), realisticProfile());
        store.update([](AppSettings &s) { s.playback.listenedThresholdPercentage = 70; });
    }
    // Keys the store did not touch stay as they were.
    const QSettings reread(path, QSettings::IniFormat);
    EXPECT_EQ(reread.value(u"app.settings.profile.local-files"_s).toByteArray(), QByteArray("{}"));
    EXPECT_EQ(AppSettings::decode(reread.value(kProfileEntry).toByteArray())->playback.listenedThresholdPercentage, 70);
}

TEST(SettingsFile, AFileCutShortOpensWithEverythingFromTheBackupAndKeepsTheRestAside)
{
    const SavedFiles saved = savedFiles();
    ASSERT_FALSE(saved.backup.isEmpty());
    ASSERT_GT(saved.file.size(), 600);
    // Every cut within the lines that name the active profile and open the profile entry,
    // then every 29th through the profile, and the last few bytes.
    QList<qsizetype> cuts;
    for (qsizetype at = 0; at < saved.file.size(); at += at < 120 || at > saved.file.size() - 8 ? 1 : 29)
        cuts << at;
    QTemporaryDir dir;
    for (const qsizetype at : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(at));
        const AppSettings opened = openDamaged(dir.filePath(u"cut-%1"_s.arg(at)), saved.file.left(at), saved);
        EXPECT_EQ(opened, saved.settings);
        if (::testing::Test::HasFailure())
            break;
    }
}

// Damage before the program ever started again: the backup written with the first save brings
// the profile back.
TEST(SettingsFile, AProfileSavedOnceThenDamagedIsRestoredAtTheNextStart)
{
    const SavedFiles saved = savedFiles(false);
    ASSERT_FALSE(saved.backup.isEmpty()) << "the first save wrote no backup";
    QTemporaryDir dir;
    for (qsizetype at = 0; at < saved.file.size(); at += 53) {
        SCOPED_TRACE("cut at " + std::to_string(at));
        EXPECT_EQ(openDamaged(dir.filePath(u"cut-%1"_s.arg(at)), saved.file.left(at), saved), saved.settings);
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(SettingsFile, AFileWithAFlippedBitLosesAtMostTheValueItHit)
{
    const SavedFiles saved = savedFiles();
    QRandomGenerator random(12);
    int restoredInFull = 0;
    QTemporaryDir dir;
    for (int n = 0; n < 320; ++n) {
        QByteArray damaged = saved.file;
        // The first 120 bytes hold the section, the active profile and the entry's key.
        const qsizetype at = n < 120 ? n : qsizetype(random.bounded(quint32(damaged.size())));
        damaged[at] = char(damaged.at(at) ^ (1 << random.bounded(8)));
        SCOPED_TRACE("flip at " + std::to_string(at) + " of " + saved.file.mid(at, 20).toPercentEncoding().toStdString()
                     + " to " + QByteArray(1, damaged.at(at)).toPercentEncoding().toStdString());
        const AppSettings opened = openDamaged(dir.filePath(u"flip-%1"_s.arg(n)), damaged, saved);
        // A value changed in place still reads; anything else is read in part or restored.
        EXPECT_LE(differingValues(opened, saved.settings), 1);
        restoredInFull += opened == saved.settings;
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(restoredInFull, 160);
}

TEST(SettingsFile, KeepingAsideAndRestoringAreLogged)
{
    const SavedFiles saved = savedFiles();
    QTemporaryDir dir;
    lunavo::testing::CaptureStderr captured;
    openDamaged(dir.path(), saved.file.left(saved.file.size() / 2), saved);
    const QString log = captured.text();
    EXPECT_TRUE(log.contains(u"Settings profile plex-jane could not be read; restored it from the backup"_s))
        << log.toStdString();
    EXPECT_TRUE(log.contains(u"Kept the unreadable settings value app.settings.profile.plex-jane in "_s + dir.path()))
        << log.toStdString();
}

TEST(SettingsFile, AWriteThatFailsLeavesThePreviousFileWholeAndIsTriedAgain)
{
    const SavedFiles saved = savedFiles();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    saved.writeBeside(path, saved.file);

    QSettingsKeyValueStore defaults(path);
    SettingsStore store(defaults);
    ASSERT_TRUE(store.flush());
    {
        // As on a full disk: the new file cannot grow past half the old one.
        const FileSizeLimit limit(rlim_t(saved.file.size() / 2));
        store.update([](AppSettings &s) { s.lastPlayQueue.isShuffleEnabled = false; });
        EXPECT_FALSE(store.flush());
        EXPECT_EQ(readAll(path), saved.file);
        EXPECT_EQ(filesIn(dir.path()),
                  (QStringList{u"Lunavo.conf"_s, kQueueListsFile, kQueueListsFile + u".bak"_s, u"Lunavo.conf.bak"_s}));
    }
    // The change still waits, and goes out with the next flush.
    EXPECT_TRUE(store.flush());
    QSettingsKeyValueStore reopened(path);
    SettingsStore next(reopened);
    EXPECT_FALSE(next.settings().lastPlayQueue.isShuffleEnabled);
    EXPECT_EQ(next.settings().lastPlayQueue.tracks, saved.settings.lastPlayQueue.tracks);
}

TEST(SettingsFile, ACrashMidWriteLeavesThePreviousFileWhole)
{
    const SavedFiles saved = savedFiles();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    saved.writeBeside(path, saved.file);
    // The lists' clean copy as the start finds it already, so that it is not written again and
    // the write the crash cuts short is the one that replaces the lists.
    writeAll(dir.filePath(kQueueListsFile + u".bak"_s), saved.queueLists);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process is killed (SIGXFSZ) when a write passes the settings file's size: the
        // queue grows, so writing its lists kills it.
        ::alarm(60);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(saved.file.size() + 64);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_DFL);
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        store.update([](AppSettings &s) { s.lastPlayQueue.tracks += s.lastPlayQueue.tracks; });
        store.flush();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(readAll(path), saved.file);
    EXPECT_EQ(readAll(path + u".bak"_s), saved.backup);
    EXPECT_EQ(readAll(dir.filePath(kQueueListsFile)), saved.queueLists);

    // What the crash left behind does not stand in the way of the next run, which clears
    // it away once it is old.
    const QStringList leftovers = QDir(dir.path()).entryList({u".Lunavo.conf*.tmp-*"_s}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers.filter(QRegularExpression(u"^\\.Lunavo\\.conf\\..*\\.playQueue\\.tmp-"_s)).size(), 1)
        << leftovers.join(u' ').toStdString();
    for (const QString &leftover : leftovers) {
        QFile file(dir.filePath(leftover));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
    }
    QSettingsKeyValueStore defaults(path);
    SettingsStore store(defaults);
    EXPECT_EQ(store.settings(), saved.settings);
    store.update([](AppSettings &s) { s.lastPlayQueue.isShuffleEnabled = false; });
    EXPECT_TRUE(store.flush());
    QSettingsKeyValueStore reopened(path);
    EXPECT_FALSE(SettingsStore(reopened).settings().lastPlayQueue.isShuffleEnabled);
    // The lists the crash left whole, read cleanly, are their clean copy.
    EXPECT_EQ(filesIn(dir.path()),
              (QStringList{u"Lunavo.conf"_s, kQueueListsFile, kQueueListsFile + u".bak"_s, u"Lunavo.conf.bak"_s}));
    EXPECT_EQ(readAll(dir.filePath(kQueueListsFile + u".bak"_s)), saved.queueLists);
}

TEST(SettingsFile, AFolderThatRefusesWritesLeavesTheFileAsItWas)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    const SavedFiles saved = savedFiles();
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"config"_s);
    const QString path = folder + u"/Lunavo.conf"_s;
    saved.writeBeside(path, saved.file);
    QSettingsKeyValueStore defaults(path);
    SettingsStore store(defaults);
    ASSERT_TRUE(store.flush());
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    store.update([](AppSettings &s) { s.lastPlayQueue.tracks.clear(); });
    EXPECT_FALSE(store.flush());
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    EXPECT_EQ(readAll(path), saved.file);
}

namespace {

const QString kQueueListsCopy = kQueueListsFile + u".bak"_s;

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

QueueFiles queueFiles(bool reopened)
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
LastPlayQueueSettings shownQueue(const SettingsStore &store)
{
    return store.savedQueueSettling()(store.settings().lastPlayQueue);
}

QByteArray flippedAt(QByteArray bytes, const QByteArray &near)
{
    const qsizetype at = bytes.indexOf(near);
    if (at >= 0)
        bytes[at] = char(bytes.at(at) ^ 0x20);
    return bytes;
}

} // namespace

// Damage to either file of a saved queue, with and without a clean restart behind it: a restart
// shows a queue and the current track saved with it, loses at most the damaged file's last
// change, says in the log what it found and restored, keeps damaged text aside, and never
// replaces intact lists by the emptier queue of a profile restored from the backup.
TEST(SettingsFile, DamageToEitherFileOfTheSavedQueueLosesAtMostTheDamagedChange)
{
    enum Shown { latest, previous };
    // What a start shows and logs after a clean restart, and in the first session.
    struct Outcome {
        Shown shown;
        const char *logged; // "%1": the number of tracks shown
        // The lists file read cleanly, but the clean copy was taken in its stead: it is kept aside.
        bool listsReplacedByCopy = false;
    };
    struct Case {
        const char *name;
        std::function<void(const QString &dir, const QueueFiles &)> damage;
        Outcome restarted;
        Outcome firstSession;
        QString keptAside; // the pattern of a file the damaged text is kept in, when one is
    };
    const auto lists = [](const QString &dir) { return dir + u'/' + kQueueListsFile; };
    const auto settingsFile = [](const QString &dir) { return dir + u"/Lunavo.conf"_s; };
    const QString listsAside = kQueueListsFile + u".unreadable-*"_s;
    const QString profileAside = u"Lunavo.conf.app.settings.profile.plex-jane.unreadable-*"_s;
    // The clean copy is the lists as a restart read them, or as last saved before any restart.
    const auto fromCopy = [](const char *logged) {
        return std::pair(Outcome{previous, logged}, Outcome{latest, logged});
    };
    const auto unreadable = fromCopy("could not be read in full; restored the %1 tracks of its clean copy");
    const Outcome byProfile{latest, "from the backup"};
    const char *notNamed
        = "is not the one the profile names; took the current track and shuffle flag saved with the queue";
    const Case cases[] = {
        {"lists cut in half",
         [&](const QString &d, const QueueFiles &f) { writeAll(lists(d), f.lists.left(f.lists.size() / 2)); },
         unreadable.first, unreadable.second, listsAside},
        {"lists lose their last byte",
         [&](const QString &d, const QueueFiles &f) { writeAll(lists(d), f.lists.chopped(1)); }, unreadable.first,
         unreadable.second, listsAside},
        {"a key of a track misspelt",
         [&](const QString &d, const QueueFiles &f) { writeAll(lists(d), flippedAt(f.lists, "title")); },
         unreadable.first, unreadable.second, listsAside},
        {"a bracket flipped",
         [&](const QString &d, const QueueFiles &f) { writeAll(lists(d), flippedAt(f.lists, "[")); }, unreadable.first,
         unreadable.second, listsAside},
        {"lists deleted",
         [&](const QString &d, const QueueFiles &) { QFile::remove(lists(d)); },
         fromCopy("was missing; restored the %1 tracks of its clean copy").first,
         fromCopy("was missing; restored the %1 tracks of its clean copy").second,
         {}},
        // After a restart the older lists are the clean copy itself; before one, the copy is newer.
        {"the older lists put back",
         [&](const QString &d, const QueueFiles &f) { writeAll(lists(d), f.olderLists); },
         {previous, notNamed},
         {latest, "is older than its clean copy; restored the %1 tracks of its clean copy", true},
         {}},
        {"settings file deleted",
         [&](const QString &d, const QueueFiles &) { QFile::remove(settingsFile(d)); },
         byProfile,
         byProfile,
         {}},
        {"settings file cut",
         [&](const QString &d, const QueueFiles &f) { writeAll(settingsFile(d), f.file.left(f.file.size() - 40)); },
         byProfile, byProfile, profileAside},
        {"the older settings file of a crash between the two writes",
         [&](const QString &d, const QueueFiles &f) {
             // The lists reached the disk, the profile naming them did not.
             QTemporaryDir older;
             {
                 QSettingsKeyValueStore defaults(older.filePath(u"Lunavo.conf"_s));
                 SettingsStore store(defaults);
                 store.switchProfile(u"plex-Jane"_s, f.before);
             }
             writeAll(settingsFile(d), readAll(older.filePath(u"Lunavo.conf"_s)));
         },
         {latest, notNamed},
         {latest, notNamed},
         {}},
    };
    QTemporaryDir root;
    for (const bool reopened : {true, false}) {
        const QueueFiles files = queueFiles(reopened);
        ASSERT_EQ(files.after.lastPlayQueue.tracks.size(), 7);
        ASSERT_FALSE(files.listsCopy.isEmpty()) << "no clean copy of the lists was kept";
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reopened ? ", after a clean restart" : ", in the first session"));
            const QString dir
                = root.filePath(u"%1-%2"_s.arg(QString::fromLatin1(c.name).replace(u' ', u'-')).arg(reopened));
            QDir().mkpath(dir);
            files.writeInto(dir);
            c.damage(dir, files);
            const QByteArray listsFound = readAll(lists(dir));
            const Outcome &outcome = reopened ? c.restarted : c.firstSession;
            const AppSettings &expected = outcome.shown == latest ? files.after : files.before;
            lunavo::testing::CaptureStderr captured;
            {
                QSettingsKeyValueStore defaults(settingsFile(dir));
                SettingsStore store(defaults);
                EXPECT_EQ(store.currentProfileKey(), u"plex-jane"_s);
                const LastPlayQueueSettings shown = shownQueue(store);
                EXPECT_EQ(shown.tracks, expected.lastPlayQueue.tracks);
                EXPECT_EQ(shown.currentTrackID, expected.lastPlayQueue.currentTrackID);
                EXPECT_EQ(shown.isShuffleEnabled, expected.lastPlayQueue.isShuffleEnabled);
                EXPECT_EQ(store.settings().display, files.after.display);
                // A save whose queue holds nothing (no source chosen yet, say) before the queue is restored.
                store.update([](AppSettings &s) {
                    s.lastPlayQueue = LastPlayQueueSettings::defaultValue();
                    s.display.themePreference = AppThemePreference::light;
                });
            }
            const QString log = captured.text();
            const QString logged = QString::fromLatin1(outcome.logged)
                                       .replace(u"%1"_s, QString::number(expected.lastPlayQueue.tracks.size()));
            EXPECT_TRUE(log.contains(logged)) << log.toStdString();
            const QStringList aside
                = QDir(dir).entryList({c.keptAside.isEmpty() ? u"*.unreadable-*"_s : c.keptAside}, QDir::Files);
            EXPECT_EQ(aside.size(), c.keptAside.isEmpty() ? 0 : 1) << aside.join(u' ').toStdString();
            // Lists that read, replaced by their clean copy, are kept whole beside it, and the log says where.
            const QStringList replaced = QDir(dir).entryList({u"*.replaced-*"_s}, QDir::Files);
            ASSERT_EQ(replaced.size(), outcome.listsReplacedByCopy ? 1 : 0) << replaced.join(u' ').toStdString();
            if (outcome.listsReplacedByCopy) {
                EXPECT_TRUE(replaced.at(0).startsWith(kQueueListsFile + u".replaced-"_s))
                    << replaced.at(0).toStdString();
                EXPECT_EQ(readAll(dir + u'/' + replaced.at(0)), listsFound);
                EXPECT_EQ(AppSettings::decodeQueueLists(listsFound).tracks, files.before.lastPlayQueue.tracks.list());
                EXPECT_EQ(fileMode(dir + u'/' + replaced.at(0)), 0600u);
                EXPECT_TRUE(log.contains(u"Kept the readable settings value "_s)
                            && log.contains(dir + u'/' + replaced.at(0)))
                    << log.toStdString();
            }

            // The next start: the restored queue stands, or the emptied one when the profile
            // itself was read (the user emptied it).
            QSettingsKeyValueStore defaults(settingsFile(dir));
            SettingsStore store(defaults);
            EXPECT_EQ(store.settings().display.themePreference, AppThemePreference::light);
            const bool restoredProfile = QString::fromLatin1(c.name).startsWith(u"settings file"_s);
            EXPECT_EQ(shownQueue(store).tracks.size(), restoredProfile ? expected.lastPlayQueue.tracks.size() : 0);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// A profile restored from the backup keeps its intact queue file against an emptied queue (see
// above), but once the queue is read back, the shorter queue the user edits it into is saved as
// edited, through this run and into the next start.
TEST(SettingsFile, AQueueEditedOnceARestoredProfileHasItBackIsSaved)
{
    QTemporaryDir root;
    for (const bool reopened : {true, false}) {
        SCOPED_TRACE(reopened ? "after a clean restart" : "in the first session");
        const QueueFiles files = queueFiles(reopened);
        const QString dir = root.filePath(QString::number(reopened));
        QDir().mkpath(dir);
        files.writeInto(dir);
        ASSERT_TRUE(QFile::remove(dir + u"/Lunavo.conf"_s));
        LastPlayQueueSettings edited;
        {
            QSettingsKeyValueStore defaults(dir + u"/Lunavo.conf"_s);
            SettingsStore store(defaults);
            ASSERT_EQ(shownQueue(store).tracks, files.after.lastPlayQueue.tracks);
            store.update([](AppSettings &s) {
                s.lastPlayQueue.tracks.removeLast();
                s.lastPlayQueue.currentTrackID = u"18001"_s;
            });
            store.update([](AppSettings &s) { s.lastPlayQueue.tracks.removeLast(); });
            edited = store.settings().lastPlayQueue;
        }
        QSettingsKeyValueStore defaults(dir + u"/Lunavo.conf"_s);
        const SettingsStore store(defaults);
        const LastPlayQueueSettings shown = shownQueue(store);
        EXPECT_EQ(shown.tracks.size(), 5);
        EXPECT_EQ(shown, edited);
    }
}

namespace {

// Bytes the calling thread has read from files so far (the kernel's count for the thread).
std::optional<qint64> bytesReadByThisThread()
{
    QFile io(u"/proc/thread-self/io"_s);
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return std::nullopt;
}

// Holds the settings file's writer thread at its next replacement of a file until released.
class HeldWriter {
public:
    HeldWriter()
    {
        SettingsFileWriter::replaceObserver() = [this](const QString &) {
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        };
    }
    ~HeldWriter() { release(); }
    void awaitHeld()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

} // namespace

// Switching to another profile and back while the writer has not yet written the first one's
// last save: the profile comes back as saved, with the queue saved last (not the older clean
// copy of its lists), and the calling thread reads no file for it (the lists are read and
// decoded where the restore or the writer needs them).
TEST(SettingsFile, SwitchingBackToAProfileBeforeItsSaveIsWrittenBringsItBackAsSavedAndReadsNothingHere)
{
    ASSERT_TRUE(bytesReadByThisThread()) << "the kernel does not count a thread's reads here";
    const QueueFiles files = queueFiles(true);
    QTemporaryDir dir;
    files.writeInto(dir.path());
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    QSettingsKeyValueStore defaults(path);
    SettingsStore store(defaults);
    ASSERT_TRUE(store.flush());
    {
        HeldWriter held;
        defaults.keepAside(u"held"_s, "the writer stops at this file");
        held.awaitHeld();
        store.update([](AppSettings &s) { s.display.themePreference = AppThemePreference::light; });
        const AppSettings saved = store.settings();
        store.switchProfile(u"local-files"_s);
        const qint64 before = *bytesReadByThisThread();
        store.switchProfile(u"plex-jane"_s);
        const qint64 read = *bytesReadByThisThread() - before;
        EXPECT_LT(read, files.lists.size() / 2) << read << " bytes read";
        EXPECT_EQ(store.settings().display, saved.display);
        held.release();
        ASSERT_TRUE(store.flush());
        SettingsFileWriter::replaceObserver() = nullptr;
    }
    EXPECT_EQ(shownQueue(store), files.after.lastPlayQueue);
    QSettingsKeyValueStore reopened(path);
    const SettingsStore next(reopened);
    EXPECT_EQ(shownQueue(next), files.after.lastPlayQueue);
    EXPECT_EQ(next.settings().display.themePreference, AppThemePreference::light);
}

// A burst of queue edits cut off at each replacement of a file, as a kill -9 would cut it: the
// next start shows a queue and a current track that were saved together.
TEST(SettingsFile, AProcessKilledAtAnyStepOfABurstOfQueueEditsLeavesAQueueSavedWithItsCurrentTrack)
{
    // The queues the burst saves, each with its current track.
    QList<LastPlayQueueSettings> saved;
    const auto burst = [&](SettingsStore &store) {
        const auto save = [&](const std::function<void(LastPlayQueueSettings &)> &edit) {
            store.update([&](AppSettings &s) { edit(s.lastPlayQueue); });
            saved.append(store.settings().lastPlayQueue);
            // Each save reaches the writer on its own, as edits by hand do.
            store.flush();
        };
        save([](LastPlayQueueSettings &q) { q.currentTrackID = u"18004"_s; });
        save([](LastPlayQueueSettings &q) {
            q.tracks.removeLast();
            q.currentTrackID = u"18001"_s;
        });
        save([](LastPlayQueueSettings &q) { q.isShuffleEnabled = false; });
        save([](LastPlayQueueSettings &q) {
            q.tracks.removeLast();
            q.currentTrackID = u"18002"_s;
            q.isShuffleEnabled = true;
        });
        save([](LastPlayQueueSettings &q) { q.currentTrackID = u"18000"_s; });
    };
    const SavedFiles files = savedFiles();
    saved.append(files.settings.lastPlayQueue);
    QTemporaryDir root;
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed before replacement " + std::to_string(step));
        const QString dir = root.filePath(QString::number(step));
        const QString path = dir + u"/Lunavo.conf"_s;
        files.writeBeside(path, files.file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(60);
            std::atomic<int> replaced = 0;
            SettingsFileWriter::replaceObserver() = [&replaced, step](const QString &) {
                if (++replaced == step)
                    ::raise(SIGKILL);
            };
            QSettingsKeyValueStore defaults(path);
            SettingsStore store(defaults);
            burst(store);
            store.flush();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (saved.size() == 1) {
            // The burst's saves, as the parent makes them itself.
            QTemporaryDir dry;
            files.writeBeside(dry.filePath(u"Lunavo.conf"_s), files.file);
            QSettingsKeyValueStore defaults(dry.filePath(u"Lunavo.conf"_s));
            SettingsStore store(defaults);
            burst(store);
        }
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        const LastPlayQueueSettings shown = shownQueue(store);
        EXPECT_TRUE(saved.contains(shown)) << "tracks " << shown.tracks.size() << ", current "
                                           << shown.currentTrackID.value_or(u"none"_s).toStdString();
        if (WIFEXITED(status)) {
            EXPECT_EQ(shown, saved.last());
            EXPECT_GT(step, 5);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        if (::testing::Test::HasFailure() || step > 60)
            break;
    }
}

// A key of a group with one wrong byte: the group is not read as clean, the value comes from the
// backup, the damaged text is kept aside, and the backup is not overwritten by the defaults.
TEST(SettingsFile, AMisspeltKeyTakesItsValueFromTheBackupAndNeverReachesIt)
{
    const SavedFiles saved = savedFiles();
    ASSERT_TRUE(saved.settings.playback.loudnessLevelingEnabled);
    struct Case {
        const char *key;
        const char *misspelt;
    };
    const Case cases[] = {
        {"loudnessLevelingEnabled", "9oudnessLevelingEnabled"},
        {"themePreference", "themePreferencf"},
        {"showStations", "showStationr"},
        {"isShuffleEnabled", "isShuffleEnabler"},
    };
    QTemporaryDir root;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.misspelt);
        const QString dir = root.filePath(QString::fromLatin1(c.misspelt));
        QByteArray damaged = saved.file;
        ASSERT_TRUE(damaged.contains(c.key));
        damaged.replace(c.key, c.misspelt);
        lunavo::testing::CaptureStderr captured;
        EXPECT_EQ(openDamaged(dir, damaged, saved), saved.settings);
        EXPECT_TRUE(captured.text().contains(
            u"Settings profile plex-jane was read in part; the rest was restored from the backup"_s))
            << captured.text().toStdString();
        const QByteArray backup = readAll(dir + u"/Lunavo.conf.bak"_s);
        EXPECT_FALSE(backup.contains(c.misspelt));
        EXPECT_TRUE(backup.contains(c.key));
    }
}

// The settings file has moved on since its backup (another theme). A member a newer version
// added to the display group is read as it stands: nothing comes from the backup, nothing is
// logged, nothing kept aside. A misspelt key of that group takes only its own value from the
// backup, the rest of the group is read as it stands, and the log names the value.
TEST(SettingsFile, ANewerMemberReadsAsItStandsAndAMisspeltKeyTakesOnlyItsValueFromTheBackup)
{
    const SavedFiles saved = savedFiles();
    ASSERT_EQ(saved.settings.display.themePreference, AppThemePreference::dark);
    ASSERT_EQ(saved.settings.display.menuBarFormat.secondField, MenuBarField::albumName);
    // JSON text as the settings file holds it.
    const auto inFile = [](const char *json) { return QByteArray(json).replace("\"", "\\\""); };
    QByteArray movedOn = saved.file;
    ASSERT_TRUE(movedOn.contains(inFile(R"("themePreference":"dark")")));
    movedOn.replace(inFile(R"("themePreference":"dark")"), inFile(R"("themePreference":"light")"));
    AppSettings current = saved.settings;
    current.display.themePreference = AppThemePreference::light;

    const struct {
        const char *name;
        const char *from;
        const char *to;
        const char *logged;
    } cases[] = {
        {"a newer member", R"("display":{)", R"("display":{"cornerRadius":12,)", nullptr},
        {"a misspelt key", R"("secondField")", R"("secondFielt")",
         "Settings profile plex-jane was read in part; the rest was restored from the backup: "
         "display.menuBarFormat.secondField\n"},
    };
    QTemporaryDir root;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray file = movedOn;
        ASSERT_TRUE(file.contains(inFile(c.from)));
        file.replace(inFile(c.from), inFile(c.to));
        const QString dir = root.filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
        lunavo::testing::CaptureStderr captured;
        EXPECT_EQ(openDamaged(dir, file, saved), current);
        const QString log = captured.text();
        if (c.logged) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.toStdString();
            EXPECT_FALSE(readAll(dir + u"/Lunavo.conf.bak"_s).contains(c.to));
        } else {
            EXPECT_FALSE(log.contains(u"Settings profile"_s)) << log.toStdString();
            EXPECT_TRUE(QDir(dir).entryList({u"*.unreadable-*"_s}, QDir::Files).isEmpty());
        }
    }
}

// Garbage after a cut: the profile comes from the backup, the damaged text is kept aside, and
// none of the garbage is written back into the settings file.
TEST(SettingsFile, GarbageAfterACutIsKeptAsideAndNeverWrittenBack)
{
    const SavedFiles saved = savedFiles();
    const QByteArray garbage[] = {
        QByteArray("\x01\x7f garbage; with, commas = and an equals sign\n[section]\nnot a line\n"),
        QByteArray("tail of something else entirely"),
        QByteArray("\n\n=\n\"\n"),
    };
    QTemporaryDir root;
    int n = 0;
    for (const QByteArray &tail : garbage) {
        for (const qsizetype cut : {saved.file.size() - 30, saved.file.size() / 2, saved.file.size()}) {
            SCOPED_TRACE("garbage " + std::to_string(n) + " after a cut at " + std::to_string(cut));
            const QString dir = root.filePath(QString::number(n++));
            const QByteArray damaged = saved.file.left(cut) + tail;
            lunavo::testing::CaptureStderr captured;
            EXPECT_EQ(openDamaged(dir, damaged, saved), saved.settings);
            const QString log = captured.text();
            const QByteArray written = readAll(dir + u"/Lunavo.conf"_s);
            EXPECT_FALSE(written.contains("garbage") || written.contains("[section]") || written.contains("tail of")
                         || written.contains("not a line"))
                << written.toStdString();
            const QStringList aside = QDir(dir).entryList({u"Lunavo.conf*.unreadable-*"_s}, QDir::Files);
            ASSERT_FALSE(aside.isEmpty());
            QByteArray kept;
            for (const QString &name : aside)
                kept += readAll(dir + u'/' + name);
            EXPECT_TRUE(kept.contains(tail.trimmed().left(8))) << kept.toStdString();
            // The log line names what it kept aside: the file's own text, or the value's key.
            if (!QDir(dir).entryList({u"Lunavo.conf.unreadable-*"_s}, QDir::Files).isEmpty())
                EXPECT_TRUE(log.contains(u"Kept the unreadable text of "_s + dir + u"/Lunavo.conf in "_s + dir
                                         + u"/Lunavo.conf.unreadable-"_s))
                    << log.toStdString();
            EXPECT_FALSE(log.contains(u"settings value  in"_s)) << log.toStdString();
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Single flipped bits anywhere in the queue's lists: a start shows the lists saved last with at
// most the value hit changed, or their clean copy with the current track saved with it; never
// an empty queue.
TEST(SettingsFile, AFlippedBitInTheQueueListsLosesAtMostTheValueItHitOrTheLastChange)
{
    const QueueFiles files = queueFiles(true);
    const LastPlayQueueSettings &latest = files.after.lastPlayQueue;
    QRandomGenerator random(36);
    QTemporaryDir root;
    int restored = 0;
    for (int n = 0; n < 260; ++n) {
        QByteArray damaged = files.lists;
        const qsizetype at = qsizetype(random.bounded(quint32(damaged.size())));
        damaged[at] = char(damaged.at(at) ^ (1 << random.bounded(8)));
        SCOPED_TRACE("flip at " + std::to_string(at) + " of "
                     + files.lists.mid(at, 20).toPercentEncoding().toStdString());
        const QString dir = root.filePath(QString::number(n));
        QDir().mkpath(dir);
        files.writeInto(dir);
        writeAll(dir + u'/' + kQueueListsFile, damaged);
        QSettingsKeyValueStore defaults(dir + u"/Lunavo.conf"_s);
        const SettingsStore store(defaults);
        const LastPlayQueueSettings shown = shownQueue(store);
        if (shown.tracks.size() == files.before.lastPlayQueue.tracks.size()) {
            EXPECT_EQ(shown, files.before.lastPlayQueue);
            ++restored;
        } else {
            ASSERT_EQ(shown.tracks.size(), latest.tracks.size());
            int differing = 0;
            for (qsizetype i = 0; i < shown.tracks.size(); ++i)
                differing += shown.tracks.at(i) != latest.tracks.at(i);
            EXPECT_LE(differing, 1);
            EXPECT_EQ(shown.currentTrackID, latest.currentTrackID);
            EXPECT_EQ(shown.isShuffleEnabled, latest.isShuffleEnabled);
        }
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(restored, 100);
}

namespace {

const QString kLocalListsFile = u"Lunavo.conf.app.settings.profile.local-files.playQueue"_s;

// A folder of `count` files played in local mode, saved as the player saves it: the tracks (their
// ids are their paths), the older path list, and the current track.
void playFolder(AppSettings &s, const QString &album, int count, int current)
{
    s.lastPlayQueue = LastPlayQueueSettings::defaultValue();
    s.localQueue = LocalQueueSettings::defaultValue();
    QStringList paths;
    QList<PersistedPlayQueueTrack> tracks;
    for (int i = 0; i < count; ++i) {
        MediaTrack t;
        t.id = u"/home/jane/Music/%1/%2 Song.wav"_s.arg(album).arg(i + 1, 3, 10, QLatin1Char('0'));
        t.title = u"%1, song %2"_s.arg(album).arg(i + 1);
        t.albumName = album;
        t.trackNumber = i + 1;
        t.durationMilliseconds = 1000 + i;
        t.streamURL = QUrl::fromLocalFile(t.id);
        tracks.append(PersistedPlayQueueTrack::fromMediaTrack(t));
        paths.append(t.id);
    }
    s.lastPlayQueue.tracks = tracks;
    s.lastPlayQueue.currentTrackID = tracks.at(current).id;
    s.localQueue.filePaths = paths;
    s.localQueue.currentTrackID = tracks.at(current).id;
}

nlink_t linksOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_nlink : 0;
}

// Damage made to a file in place, as a cut or a changed byte reaches every name the file has.
void cutLastByteInPlace(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() - 1));
}

void flipByteInPlace(const QString &path, const QByteArray &near)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    // In a track halfway down the queue.
    const qsizetype at = bytes.indexOf(near, bytes.size() / 2);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(file.seek(at + 1));
    ASSERT_EQ(file.write(QByteArray(1, char(bytes.at(at + 1) ^ 0x20))), 1);
}

} // namespace

// A folder of 200 files played in place of an earlier queue, then the lists file damaged: each
// start shows the 200 tracks as the last start read them (before any restart, as last saved),
// says what it found and restored, and keeps aside the damaged text or the intact lists its copy
// was taken over (an older file, or a newer one saved while the clock was behind); its next save
// leaves the lists and their clean copy whole, each a file of its own, so that damage once more
// still finds them.
TEST(SettingsFile, TheQueueListsCopyIsTheQueueAsLastReadWhateverDamagesTheListsFile)
{
    // How the lists file as found is kept, when it is.
    enum KeptAside { notKept, asUnreadable, asReplaced };
    struct Case {
        const char *name;
        std::function<void(const QString &lists, const QByteArray &older)> damage;
        const char *logged;
        KeptAside keptAside;
    };
    const Case cases[] = {
        {"cut by its last byte", [](const QString &lists, const QByteArray &) { cutLastByteInPlace(lists); },
         "could not be read in full; restored the 200 tracks of its clean copy", asUnreadable},
        {"one byte flipped", [](const QString &lists, const QByteArray &) { flipByteInPlace(lists, "\"albumName\""); },
         "could not be read in full; restored the 200 tracks of its clean copy", asUnreadable},
        {"deleted", [](const QString &lists, const QByteArray &) { ASSERT_TRUE(QFile::remove(lists)); },
         "was missing; restored the 200 tracks of its clean copy", notKept},
        {"swapped for an older copy", [](const QString &lists, const QByteArray &older) { writeAll(lists, older); },
         "is older than its clean copy; restored the 200 tracks of its clean copy, and the 3 tracks it held are kept "
         "aside",
         asReplaced},
        // A newer queue, whose save a crash cut off from its profile, saved by a run whose clock
        // stood a day behind (no real-time clock, or one kept in local time before time sync):
        // its revision reads as older than the copy's.
        {"a newer queue saved with the clock a day behind",
         [](const QString &lists, const QByteArray &) {
             AppSettings later;
             later.mediaSource = ActiveMediaSource::local;
             playFolder(later, u"Later"_s, 5, 2);
             const qint64 dayBehind = QDateTime::currentMSecsSinceEpoch() - 24 * 3600 * 1000;
             writeAll(lists, later.encodeQueueLists(QString::number(dayBehind, 36) + u"-0k7z"_s));
         },
         "is older than its clean copy; restored the 200 tracks of its clean copy, and the 5 tracks it held are kept "
         "aside",
         asReplaced},
    };
    QTemporaryDir root;
    for (const bool restarted : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (restarted ? ", after a clean restart" : ", in the first session"));
            const QString dir
                = root.filePath(u"%1-%2"_s.arg(QString::fromLatin1(c.name).replace(u' ', u'-')).arg(restarted));
            const QString path = dir + u"/Lunavo.conf"_s;
            const QString lists = dir + u'/' + kLocalListsFile;
            QByteArray older;
            AppSettings played;
            {
                QSettingsKeyValueStore defaults(path);
                SettingsStore store(defaults);
                AppSettings local;
                local.mediaSource = ActiveMediaSource::local;
                store.switchProfile(u"local-files"_s, local);
                store.update([](AppSettings &s) { playFolder(s, u"First"_s, 3, 1); });
                ASSERT_TRUE(store.flush());
                older = readAll(lists);
                store.update([](AppSettings &s) {
                    playFolder(s, u"Album"_s, 200, 120);
                    s.lastPlayQueue.isShuffleEnabled = true;
                });
                played = store.settings();
            }
            if (restarted) {
                QSettingsKeyValueStore defaults(path);
                const SettingsStore store(defaults);
                ASSERT_EQ(shownQueue(store), played.lastPlayQueue);
            }
            c.damage(lists, older);
            const QByteArray damaged = readAll(lists);

            lunavo::testing::CaptureStderr captured;
            {
                QSettingsKeyValueStore defaults(path);
                SettingsStore store(defaults);
                EXPECT_EQ(shownQueue(store), played.lastPlayQueue);
                EXPECT_EQ(store.settings().localQueue.filePaths, played.localQueue.filePaths);
                store.update([](AppSettings &s) { s.display.themePreference = AppThemePreference::light; });
                ASSERT_TRUE(store.flush());
            }
            const QString log = captured.text();
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.toStdString();
            for (const KeptAside kept : {asUnreadable, asReplaced}) {
                const QString named = kLocalListsFile + (kept == asReplaced ? u".replaced-"_s : u".unreadable-"_s);
                const QStringList aside = QDir(dir).entryList({named + u'*'}, QDir::Files);
                ASSERT_EQ(aside.size(), c.keptAside == kept ? 1 : 0) << aside.join(u' ').toStdString();
                if (c.keptAside == kept) {
                    EXPECT_EQ(readAll(dir + u'/' + aside.at(0)), damaged);
                    EXPECT_EQ(fileMode(dir + u'/' + aside.at(0)), 0600u);
                    EXPECT_TRUE(log.contains(dir + u'/' + aside.at(0))) << log.toStdString();
                }
            }

            // The damaged text became neither the lists nor their copy.
            for (const QString &file : {lists, lists + u".bak"_s}) {
                const AppSettings::StoredQueueLists stored = AppSettings::decodeQueueLists(readAll(file));
                EXPECT_TRUE(stored.readInFull) << file.toStdString();
                EXPECT_EQ(stored.tracks, played.lastPlayQueue.tracks.list()) << file.toStdString();
                EXPECT_EQ(linksOf(file), 1u) << file.toStdString();
            }
            cutLastByteInPlace(lists);
            QSettingsKeyValueStore defaults(path);
            const SettingsStore store(defaults);
            EXPECT_EQ(shownQueue(store), played.lastPlayQueue);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// A process killed after it wrote a new queue's lists and before the profile naming them: the
// next start takes the newer lists with the current track saved with them, and, read cleanly,
// they are the clean copy from then on.
TEST(SettingsFile, ANewQueueACrashCutOffFromItsProfileIsTheCopyOnceReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    const QString lists = dir.filePath(kLocalListsFile);
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        AppSettings local;
        local.mediaSource = ActiveMediaSource::local;
        playFolder(local, u"Album"_s, 200, 120);
        store.switchProfile(u"local-files"_s, local);
    }
    AppSettings next;
    playFolder(next, u"Next"_s, 12, 4);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        store.flush();
        SettingsFileWriter::replaceObserver() = [path](const QString &replaced) {
            if (replaced == path)
                ::raise(SIGKILL);
        };
        store.update([&](AppSettings &s) {
            s.lastPlayQueue = next.lastPlayQueue;
            s.localQueue = next.localQueue;
        });
        store.flush();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(AppSettings::decodeQueueLists(readAll(lists)).tracks.size(), 12);

    {
        lunavo::testing::CaptureStderr captured;
        QSettingsKeyValueStore defaults(path);
        const SettingsStore store(defaults);
        EXPECT_EQ(shownQueue(store), next.lastPlayQueue);
        EXPECT_TRUE(captured.text().contains(u"is not the one the profile names"_s)) << captured.text().toStdString();
    }
    cutLastByteInPlace(lists);
    lunavo::testing::CaptureStderr captured;
    QSettingsKeyValueStore defaults(path);
    const SettingsStore store(defaults);
    EXPECT_EQ(shownQueue(store), next.lastPlayQueue);
    EXPECT_TRUE(captured.text().contains(u"could not be read in full; restored the 12 tracks of its clean copy"_s))
        << captured.text().toStdString();
}

// The lists' copy as an older version kept it: a second name of the lists file itself (a link
// left so by a save that failed after making it). A start that reads the lists cleanly makes the
// copy a file of its own, even though it holds the same bytes, so that a cut in place later
// still finds the queue whole in the copy.
TEST(SettingsFile, AQueueCopyThatIsALinkToTheListsFileBecomesAFileOfItsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Lunavo.conf"_s);
    const QString lists = dir.filePath(kLocalListsFile);
    const QString copy = lists + u".bak"_s;
    AppSettings local;
    local.mediaSource = ActiveMediaSource::local;
    playFolder(local, u"Album"_s, 200, 120);
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        store.switchProfile(u"local-files"_s, local);
    }
    ASSERT_TRUE(QFile::remove(copy));
    ASSERT_EQ(::link(QFile::encodeName(lists).constData(), QFile::encodeName(copy).constData()), 0);
    ASSERT_EQ(linksOf(lists), 2u);
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        EXPECT_EQ(shownQueue(store), local.lastPlayQueue);
        ASSERT_TRUE(store.flush());
    }
    EXPECT_EQ(linksOf(lists), 1u);
    EXPECT_EQ(linksOf(copy), 1u);
    EXPECT_EQ(readAll(copy), readAll(lists));

    cutLastByteInPlace(lists);
    lunavo::testing::CaptureStderr captured;
    QSettingsKeyValueStore defaults(path);
    const SettingsStore store(defaults);
    EXPECT_EQ(shownQueue(store), local.lastPlayQueue);
    EXPECT_TRUE(captured.text().contains(u"could not be read in full; restored the 200 tracks of its clean copy"_s))
        << captured.text().toStdString();
}
