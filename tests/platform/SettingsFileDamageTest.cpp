#include "SettingsFileTestSupport.h"
#include "support/CaptureStderr.h"

#include <QRandomGenerator>
#include <QSettings>

// A damaged settings file: what it opens with, what comes back from its backup, what is kept
// aside, and what the log says of it.
using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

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

} // namespace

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
            if (!QDir(dir).entryList({u"Lunavo.conf.unreadable-*"_s}, QDir::Files).isEmpty()) {
                EXPECT_TRUE(log.contains(u"Kept the unreadable text of "_s + dir + u"/Lunavo.conf in "_s + dir
                                         + u"/Lunavo.conf.unreadable-"_s))
                    << log.toStdString();
            }
            EXPECT_FALSE(log.contains(u"settings value  in"_s)) << log.toStdString();
            if (::testing::Test::HasFailure())
                return;
        }
    }
}
