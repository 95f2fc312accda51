#include "SettingsFileTestSupport.h"
#include "support/CaptureStderr.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSettings>
#include <sys/wait.h>
#include <unistd.h>

// The saved queue's two files and the clean copy of its lists: damage to any of them, crashes
// between them, and what a restart shows of the queue afterwards.
using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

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

// A profile restored from the backup whose saved queue this run never read back (the start-up
// library load failed, so nothing restored it): an emptied queue and the profile's own shorter
// queue, which an older backup held in itself, leave the intact lists as they are; a queue the
// user built since is saved, through this run and into the next start.
TEST(SettingsFile, AQueueBuiltBeforeARestoredProfilesQueueIsReadBackIsSaved)
{
    const QueueFiles files = queueFiles(true);
    const LastPlayQueueSettings &intact = files.after.lastPlayQueue;
    ASSERT_EQ(intact.tracks.size(), 7);
    LastPlayQueueSettings built;
    built.tracks = QList<PersistedPlayQueueTrack>{files.before.lastPlayQueue.tracks.at(5),
                                                  files.before.lastPlayQueue.tracks.at(2)};
    built.currentTrackID = built.tracks.at(1).id;
    // A backup as an older version left it: the profile holding a queue of three tracks itself.
    AppSettings older = files.before;
    while (older.lastPlayQueue.tracks.size() > 3)
        older.lastPlayQueue.tracks.removeLast();
    older.lastPlayQueue.currentTrackID = older.lastPlayQueue.tracks.at(0).id;
    const QByteArray olderBackup = SettingsFileWriter::iniText(
        {{QString::fromLatin1(SettingsStore::kActiveProfileKey), u"plex-jane"_s}, {kProfileEntry, older.encode()}});

    struct Case {
        const char *name;
        bool olderBackup;
        std::function<void(AppSettings &)> save;
        const LastPlayQueueSettings &shownNext;
    };
    const Case cases[] = {
        {"a queue the user built", false, [&](AppSettings &s) { s.lastPlayQueue = built; }, built},
        {"an emptied queue", false, [](AppSettings &s) { s.lastPlayQueue = LastPlayQueueSettings::defaultValue(); },
         intact},
        {"the shorter queue of an older backup", true,
         [](AppSettings &s) { s.display.themePreference = AppThemePreference::light; }, intact},
    };
    QTemporaryDir root;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = root.filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
        QDir().mkpath(dir);
        files.writeInto(dir);
        if (c.olderBackup)
            writeAll(dir + u"/Lunavo.conf.bak"_s, olderBackup);
        ASSERT_TRUE(QFile::remove(dir + u"/Lunavo.conf"_s));
        lunavo::testing::CaptureStderr captured;
        {
            QSettingsKeyValueStore defaults(dir + u"/Lunavo.conf"_s);
            SettingsStore store(defaults);
            ASSERT_EQ(store.currentProfileKey(), u"plex-jane"_s);
            store.update(c.save);
        }
        EXPECT_EQ(captured.text().contains(u"Kept the saved queue of 7 tracks of settings profile plex-jane"_s),
                  &c.shownNext == &intact)
            << captured.text().toStdString();
        QSettingsKeyValueStore defaults(dir + u"/Lunavo.conf"_s);
        const SettingsStore store(defaults);
        const LastPlayQueueSettings shown = shownQueue(store);
        EXPECT_EQ(shown.tracks, c.shownNext.tracks);
        EXPECT_EQ(shown.currentTrackID, c.shownNext.currentTrackID);
    }
}

// Queue lists found damaged or missing with no clean copy to restore them from: the next save of
// the lists (the part that was read, written again; or a queue the user plays) makes their clean
// copy, and every later save of this run keeps it, so that damage to the lists once more before
// the next start still finds the queue last saved.
TEST(SettingsFile, QueueListsFoundDamagedWithoutACleanCopyGetOneWithTheirNextSave)
{
    const QueueFiles files = queueFiles(true);
    LastPlayQueueSettings first, second;
    first.tracks = QList<PersistedPlayQueueTrack>{files.before.lastPlayQueue.tracks.at(4)};
    first.currentTrackID = first.tracks.at(0).id;
    second = files.before.lastPlayQueue;
    second.tracks.removeLast();
    second.currentTrackID = second.tracks.at(6).id;
    const auto lists = [](const QString &dir) { return dir + u'/' + kQueueListsFile; };
    struct Case {
        const char *name;
        std::function<void(const QString &dir)> damage;
        const char *logged;
        // The user plays two queues in turn; else only another setting is saved.
        bool plays;
    };
    const Case cases[] = {
        {"a key misspelt, then another setting saved",
         [&](const QString &d) { writeAll(lists(d), flippedAt(files.lists, "title")); },
         "was read in part (6 tracks); it has no clean copy", false},
        {"a key misspelt, then queues played",
         [&](const QString &d) { writeAll(lists(d), flippedAt(files.lists, "title")); },
         "was read in part (6 tracks); it has no clean copy", true},
        {"cut in half, then queues played",
         [&](const QString &d) { writeAll(lists(d), files.lists.left(files.lists.size() / 2)); },
         "was read in part (0 tracks); it has no clean copy", true},
        {"deleted, then queues played", [&](const QString &d) { ASSERT_TRUE(QFile::remove(lists(d))); },
         "was missing; it has no clean copy", true},
    };
    QTemporaryDir root;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = root.filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
        QDir().mkpath(dir);
        files.writeInto(dir);
        ASSERT_TRUE(QFile::remove(lists(dir) + u".bak"_s));
        c.damage(dir);
        LastPlayQueueSettings saved;
        lunavo::testing::CaptureStderr captured;
        {
            QSettingsKeyValueStore defaults(dir + u"/Lunavo.conf"_s);
            SettingsStore store(defaults);
            saved = shownQueue(store);
            if (c.plays) {
                store.update([&](AppSettings &s) { s.lastPlayQueue = first; });
                ASSERT_TRUE(store.flush());
                store.update([&](AppSettings &s) { s.lastPlayQueue = second; });
                saved = second;
            } else {
                store.update([](AppSettings &s) { s.display.themePreference = AppThemePreference::light; });
            }
        }
        EXPECT_TRUE(captured.text().contains(QString::fromLatin1(c.logged))) << captured.text().toStdString();
        const AppSettings::StoredQueueLists copy = AppSettings::decodeQueueLists(readAll(lists(dir) + u".bak"_s));
        EXPECT_TRUE(copy.isPresent && copy.readInFull);
        EXPECT_EQ(copy.tracks, saved.tracks.list());

        cutLastByteInPlace(lists(dir));
        QSettingsKeyValueStore defaults(dir + u"/Lunavo.conf"_s);
        const SettingsStore store(defaults);
        EXPECT_EQ(shownQueue(store), saved);
        if (::testing::Test::HasFailure())
            return;
    }
}
