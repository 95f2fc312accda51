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
#include <csignal>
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

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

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
        t.artworkURL = QUrl(u"https://192-168-1-20.abc.plex.direct:32400/library/metadata/1700/thumb/1699999999?X-Plex-Token=tok"_s);
        t.trackNumber = i + 1;
        t.discNumber = 1;
        t.streamURL = QUrl(u"https://192-168-1-20.abc.plex.direct:32400/library/parts/%1/file.flac?X-Plex-Token=tok"_s.arg(52000 + i));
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
    const QHash<QString, QVariant> values = SettingsFileWriter::readFile(file);
    const QVariant value = values.value(kProfileEntry);
    if (value.typeId() == QMetaType::QByteArray)
        stored.text = value.toByteArray();
    else if (value.typeId() == QMetaType::QString)
        stored.text = value.toString().toUtf8();
    else if (value.typeId() == QMetaType::QStringList)
        stored.text = value.toStringList().join(u", "_s).toUtf8();
    if (stored.text) {
        unsigned unread = 0;
        stored.readsInFull = AppSettings::decode(*stored.text, &unread) && !unread;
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

    const QStringList aside = QDir(dir).entryList({u"Lunavo.conf.app.settings.profile.plex-jane.unreadable-*"_s}, QDir::Files);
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
    rlimit m_saved {};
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
        const AppSettings::StoredQueueLists lists = AppSettings::decodeQueueLists(readAll(dir + u'/' + kQueueListsFile));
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
    writeAll(path, SettingsFileWriter::iniText({{u"app.settings.activeProfileKey"_s, u"plex-jane"_s},
                                                {kProfileEntry, realisticProfile().encode()}}));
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
    EXPECT_TRUE(log.contains(u"Settings profile plex-jane could not be read; restored it from the backup"_s)) << log.toStdString();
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
        EXPECT_EQ(filesIn(dir.path()), (QStringList{u"Lunavo.conf"_s, kQueueListsFile, u"Lunavo.conf.bak"_s}));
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

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process is killed (SIGXFSZ) when a write passes the settings file's size: the
        // queue grows, so writing its lists kills it.
        ::alarm(60);
        rlimit limit {};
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
    EXPECT_FALSE(leftovers.filter(QRegularExpression(u"^\\.Lunavo\\.conf\\..*tmp-"_s)).isEmpty()) << leftovers.join(u' ').toStdString();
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
    EXPECT_EQ(filesIn(dir.path()), (QStringList{u"Lunavo.conf"_s, kQueueListsFile, u"Lunavo.conf.bak"_s}));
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
