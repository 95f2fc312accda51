#include "SettingsFileTestSupport.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSettings>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The settings file's writer: what one run writes and the next reads, the queue lists' own
// file, the formats of earlier versions, and failed, cut-off and held writes.
using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

QStringList filesIn(const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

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
