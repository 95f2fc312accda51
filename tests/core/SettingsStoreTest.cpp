#include "core/SettingsStore.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "fakes/LogCapture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {
const QString kActive = u"app.settings.activeProfileKey"_s;
QString profileKey(const QString &key) { return u"app.settings.profile."_s + key; }
} // namespace

TEST(SettingsStore, SanitizedProfileKey)
{
    const std::pair<QString, QString> cases[] = {
        {u"Jane Doe"_s, u"jane-doe"_s},
        {u"  Jane Doe\n"_s, u"jane-doe"_s},
        {u"Émile"_s, u"mile"_s},
        {u"a ,;!  b"_s, u"a-b"_s},
        {u"!!!"_s, u"default"_s},
        {u""_s, u"default"_s},
        {u"plex-Jane Doe"_s, u"plex-jane-doe"_s},
        {u"local-files"_s, u"local-files"_s},
        {u"--x--"_s, u"x"_s},
    };
    for (const auto &[name, key] : cases)
        EXPECT_EQ(SettingsStore::sanitizedProfileKey(name), key) << name.toStdString();
}

TEST(SettingsStore, FirstStartKeepsChangesInMemoryUntilAProfileIsChosen)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    SettingsStore store(defaults);
    EXPECT_EQ(store.settings(), AppSettings::defaultValue());
    EXPECT_FALSE(store.currentProfileKey());

    store.update([](AppSettings &s) { s.mediaSource = ActiveMediaSource::local; });
    EXPECT_EQ(store.settings().mediaSource, ActiveMediaSource::local);
    EXPECT_EQ(defaults.writes, 0);

    store.switchProfile(u"local-files"_s, store.settings());
    EXPECT_EQ(defaults.string(kActive), u"local-files"_s);
    const auto stored = AppSettings::decode(*defaults.data(profileKey(u"local-files"_s)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mediaSource, ActiveMediaSource::local);
}

TEST(SettingsStore, SwitchToNewProfileStoresTheSeedEvenWhenItEqualsTheDefaults)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    SettingsStore store(defaults);
    store.switchProfile(u"Plex-Jane"_s, AppSettings::defaultValue());
    EXPECT_EQ(store.currentProfileKey(), u"plex-jane"_s);
    EXPECT_TRUE(defaults.data(profileKey(u"plex-jane"_s)).has_value());
}

TEST(SettingsStore, SwitchToTheActiveKeyIsNoSwitch)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    SettingsStore store(defaults);
    store.switchProfile(u"plex-jane"_s);
    const int writes = defaults.writes;
    QSignalSpy changed(&store, &SettingsStore::settingsChanged);

    AppSettings seed;
    seed.mediaSource = ActiveMediaSource::navidrome;
    store.switchProfile(u"  PLEX-Jane "_s, seed);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(defaults.writes, writes);
    EXPECT_EQ(store.settings().mediaSource, ActiveMediaSource::unspecified);
}

TEST(SettingsStore, SwitchLoadsAStoredProfileAndWritesItBackClamped)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    defaults.setData(profileKey(u"navidrome-home"_s),
                     R"({"playback":{"fallbackLoudnessGainDecibels":-20},"mediaSource":"navidrome"})");
    SettingsStore store(defaults);
    AppSettings seed;
    seed.mediaSource = ActiveMediaSource::local;
    store.switchProfile(u"navidrome-home"_s, seed);
    EXPECT_EQ(store.settings().mediaSource, ActiveMediaSource::navidrome);
    EXPECT_EQ(store.settings().playback.fallbackLoudnessGainDecibels, -10);
    const auto written = AppSettings::decode(*defaults.data(profileKey(u"navidrome-home"_s)));
    EXPECT_TRUE(defaults.data(profileKey(u"navidrome-home"_s))->contains("-10"));
    EXPECT_EQ(written, store.settings());
}

TEST(SettingsStore, StartUpLoadsTheActiveProfileWithoutWriting)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    const QByteArray stored = R"({"playback":{"fallbackLoudnessGainDecibels":-20},"mediaSource":"plex"})";
    defaults.setString(kActive, u"plex-jane"_s);
    defaults.setData(profileKey(u"plex-jane"_s), stored);
    defaults.writes = 0;

    SettingsStore store(defaults);
    EXPECT_EQ(store.currentProfileKey(), u"plex-jane"_s);
    EXPECT_EQ(store.settings().mediaSource, ActiveMediaSource::plex);
    EXPECT_EQ(store.settings().playback.fallbackLoudnessGainDecibels, -10);
    EXPECT_EQ(defaults.writes, 0);
    EXPECT_EQ(defaults.data(profileKey(u"plex-jane"_s)), stored);

    store.update([](AppSettings &s) { s.display.themePreference = AppThemePreference::light; });
    EXPECT_NE(defaults.data(profileKey(u"plex-jane"_s)), stored);
}

// A profile worth keeping: a changed display, a Navidrome server and a saved queue.
AppSettings keptProfile()
{
    AppSettings s;
    s.display.themePreference = AppThemePreference::dark;
    s.mediaSource = ActiveMediaSource::navidrome;
    s.navidromeConfig = {u"Home"_s, u"https://n.test"_s, std::nullopt, u"jane"_s};
    for (int i = 0; i < 3; ++i) {
        MediaTrack t;
        t.id = u"tr-%1"_s.arg(i);
        t.title = u"Song %1"_s.arg(i);
        t.albumName = u"Album"_s;
        t.streamURL = QUrl(u"https://n.test/rest/stream?id=tr-%1"_s.arg(i));
        s.lastPlayQueue.tracks.append(PersistedPlayQueueTrack::fromMediaTrack(t));
    }
    s.lastPlayQueue.currentTrackID = u"tr-1"_s;
    return s;
}

// The queue's lists are kept apart from the rest of the profile: other changes (a new current
// track) leave them as they are stored, and a profile seeded from another takes its lists along.
TEST(SettingsStore, TheQueueListsAreWrittenApartAndOnlyWhenTheyChange)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    SettingsStore store(defaults);
    store.switchProfile(u"navidrome-home"_s, keptProfile());
    const QString lists = profileKey(u"navidrome-home"_s) + u".playQueue"_s;
    ASSERT_TRUE(defaults.data(lists));
    const QByteArray profile = *defaults.data(profileKey(u"navidrome-home"_s));
    EXPECT_FALSE(profile.contains("Song 1"));
    EXPECT_EQ(AppSettings::decodeQueueLists(*defaults.data(lists)).tracks, keptProfile().lastPlayQueue.tracks.list());
    EXPECT_EQ(SettingsStore::storedProfile(defaults, u"navidrome-home"_s), keptProfile());

    const int writes = defaults.writes;
    store.update([](AppSettings &s) { s.lastPlayQueue.currentTrackID = u"tr-2"_s; });
    store.update([](AppSettings &s) { s.display.themePreference = AppThemePreference::light; });
    EXPECT_EQ(defaults.writes, writes + 2);
    // The new lists, and their clean copy: no start has read the lists yet, so it follows each save.
    store.update([](AppSettings &s) { s.lastPlayQueue.tracks.removeLast(); });
    EXPECT_EQ(defaults.writes, writes + 5);
    EXPECT_EQ(AppSettings::decodeQueueLists(*defaults.data(lists + u".bak"_s)).tracks.size(), 2);
    EXPECT_EQ(AppSettings::decodeQueueLists(*defaults.data(lists)).tracks.size(), 2);

    // A new profile seeded with these settings holds the same queue; the next start reads it.
    store.switchProfile(u"local-files"_s, store.settings());
    const AppSettings expected = store.settings();
    EXPECT_EQ(SettingsStore::storedProfile(defaults, u"local-files"_s), expected);
    SettingsStore reopened(defaults);
    EXPECT_EQ(reopened.settings(), expected);
    // Read back, the lists are written again only once they change.
    const int reopenedWrites = defaults.writes;
    reopened.update([](AppSettings &s) { s.lastPlayQueue.isShuffleEnabled = true; });
    EXPECT_EQ(defaults.writes, reopenedWrites + 1);
}

TEST(SettingsStore, UnreadableProfileIsKeptAsideOnceBeforeTheNextChangeReplacesIt)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    defaults.setString(kActive, u"local-files"_s);
    defaults.setData(profileKey(u"local-files"_s), "not json");
    SettingsStore store(defaults);
    EXPECT_EQ(store.settings(), AppSettings::defaultValue());
    EXPECT_TRUE(defaults.keptAside.isEmpty()); // nothing is written at start-up

    store.update([](AppSettings &s) { s.mediaSource = ActiveMediaSource::local; });
    ASSERT_EQ(defaults.keptAside.size(), 1);
    EXPECT_EQ(defaults.keptAside.at(0), std::pair(profileKey(u"local-files"_s), QByteArray("not json")));
    EXPECT_TRUE(AppSettings::decode(*defaults.data(profileKey(u"local-files"_s))));

    store.update([](AppSettings &s) { s.mediaSource = ActiveMediaSource::plex; });
    EXPECT_EQ(defaults.keptAside.size(), 1);
}

// The queue lists kept apart are protected as the profile is: damaged, they are kept aside and
// written again with what could be read at the first save, once.
TEST(SettingsStore, DamagedQueueListsAreKeptAsideBeforeTheyAreReplaced)
{
    const QString lists = profileKey(u"local-files"_s) + u".playQueue"_s;
    AppSettings withLists;
    withLists.lastPlayQueue = keptProfile().lastPlayQueue;
    const QByteArray intact = withLists.encodeQueueLists();
    const std::pair<QByteArray, bool> cases[] = {
        {intact.left(intact.size() - 3), true},
        {QByteArray(intact).replace("\"Song 1\"", "7"), true},
        {intact, false},
    };
    for (const auto &[stored, damaged] : cases) {
        SCOPED_TRACE(stored.toStdString());
        lunavo::testing::InMemoryKeyValueStore defaults;
        defaults.setString(kActive, u"local-files"_s);
        defaults.setData(profileKey(u"local-files"_s), AppSettings().encode(AppSettings::QueueLists::apart));
        defaults.setData(lists, stored);
        SettingsStore store(defaults);
        store.update([](AppSettings &s) { s.display.themePreference = AppThemePreference::light; });
        EXPECT_EQ(defaults.keptAside.size(), damaged ? 1 : 0);
        EXPECT_TRUE(AppSettings::decodeQueueLists(*defaults.data(lists)).readInFull);

        store.update([](AppSettings &s) { s.lastPlayQueue.tracks = keptProfile().lastPlayQueue.tracks.list().mid(1); });
        store.update([](AppSettings &s) { s.lastPlayQueue.tracks = keptProfile().lastPlayQueue.tracks.list().mid(2); });
        ASSERT_EQ(defaults.keptAside.size(), damaged ? 1 : 0);
        if (damaged) {
            EXPECT_EQ(defaults.keptAside.at(0), std::pair(lists, stored));
        }
        EXPECT_EQ(AppSettings::decodeQueueLists(*defaults.data(lists)).tracks.size(), 1);
    }
}

// Intact lists that the profile does not name and that look older than their clean copy give way
// to the copy; they may be the newest queue all the same (saved while the clock was behind), so
// they are kept aside before the first save replaces them.
TEST(SettingsStore, IntactQueueListsTheirCopyIsTakenOverAreKeptAsideBeforeTheyAreReplaced)
{
    const QString lists = profileKey(u"navidrome-home"_s) + u".playQueue"_s;
    AppSettings copied;
    copied.lastPlayQueue = keptProfile().lastPlayQueue;
    AppSettings behind = copied;
    behind.lastPlayQueue.tracks.removeLast();
    // Revisions begin with the time of their save: the lists' reads as the earlier.
    const QByteArray stored = behind.encodeQueueLists(u"lz000000-0001"_s);

    lunavo::testing::InMemoryKeyValueStore defaults;
    defaults.setString(kActive, u"navidrome-home"_s);
    AppSettings profile = keptProfile();
    profile.lastPlayQueue.tracks = {};
    defaults.setData(profileKey(u"navidrome-home"_s),
                     profile.encode(AppSettings::QueueLists::apart, u"lz000001-0002"_s));
    defaults.setData(lists, stored);
    defaults.setData(lists + u".bak"_s, copied.encodeQueueLists(u"lz000001-0002"_s));
    SettingsStore store(defaults);
    EXPECT_EQ(store.settings().lastPlayQueue.tracks, copied.lastPlayQueue.tracks);

    store.update([](AppSettings &s) { s.display.themePreference = AppThemePreference::light; });
    ASSERT_EQ(defaults.keptAside.size(), 1);
    EXPECT_EQ(defaults.keptAside.at(0), std::pair(lists, stored));
    EXPECT_EQ(AppSettings::decodeQueueLists(*defaults.data(lists)).tracks, copied.lastPlayQueue.tracks.list());
    store.update([](AppSettings &s) { s.lastPlayQueue.tracks.removeLast(); });
    EXPECT_EQ(defaults.keptAside.size(), 1);
}

TEST(SettingsStore, AProfileThatCannotBeReadIsRestoredFromTheBackup)
{
    const QByteArray good = keptProfile().encode();
    struct Case {
        const char *name;
        std::optional<QByteArray> stored; // none: the entry is gone
        bool atStartUp;
    };
    const Case cases[] = {
        {"not json, at start-up", QByteArray("not json"), true},
        {"cut short, at start-up", good.left(good.size() / 2), true},
        {"cut short, at a switch", good.left(good.size() - 1), false},
        {"entry gone, at start-up", std::nullopt, true},
        {"entry gone, at a switch", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lunavo::testing::InMemoryKeyValueStore backup;
        backup.setString(kActive, u"navidrome-home"_s);
        backup.setData(profileKey(u"navidrome-home"_s), good);
        lunavo::testing::InMemoryKeyValueStore defaults;
        defaults.backupStore = &backup;
        defaults.setString(kActive, c.atStartUp ? u"navidrome-home"_s : u"local-files"_s);
        if (c.stored)
            defaults.setData(profileKey(u"navidrome-home"_s), *c.stored);

        SettingsStore store(defaults);
        if (!c.atStartUp)
            store.switchProfile(u"navidrome-home"_s, AppSettings::defaultValue());
        EXPECT_EQ(store.currentProfileKey(), u"navidrome-home"_s);
        EXPECT_EQ(store.settings(), keptProfile());

        store.update([](AppSettings &s) { s.playback.loudnessLevelingEnabled = true; });
        EXPECT_EQ(defaults.keptAside.size(), c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(defaults.keptAside.at(0).second, *c.stored);
        }
        EXPECT_EQ(SettingsStore::storedProfile(defaults, u"navidrome-home"_s), store.settings());
        // The backup keeps the last copy that read cleanly.
        EXPECT_EQ(backup.data(profileKey(u"navidrome-home"_s)), good);
    }
}

TEST(SettingsStore, AProfileReadInPartKeepsWhatWasReadAndTakesTheRestFromTheBackup)
{
    AppSettings older = keptProfile();
    older.display.themePreference = AppThemePreference::light;
    AppSettings newer = keptProfile();
    newer.playback.fallbackLoudnessGainDecibels = -3;
    newer.lastPlayQueue.tracks.removeLast();
    QByteArray stored = newer.encode();
    stored.replace("\"dark\"", "\"darker\""); // the display group no longer reads
    stored.replace("\"title\":\"Song 1\"", "\"title\":7"); // nor does one saved track

    lunavo::testing::InMemoryKeyValueStore backup;
    backup.setData(profileKey(u"navidrome-home"_s), older.encode());
    lunavo::testing::InMemoryKeyValueStore defaults;
    defaults.setString(kActive, u"navidrome-home"_s);
    defaults.setData(profileKey(u"navidrome-home"_s), stored);

    {
        SettingsStore withoutBackup(defaults);
        EXPECT_EQ(withoutBackup.settings().playback.fallbackLoudnessGainDecibels, -3);
        EXPECT_EQ(withoutBackup.settings().display, DisplaySettings());
        EXPECT_EQ(withoutBackup.settings().lastPlayQueue.tracks.size(), 1);
    }

    defaults.backupStore = &backup;
    SettingsStore store(defaults);
    AppSettings expected = newer;
    expected.display = older.display;
    expected.lastPlayQueue = older.lastPlayQueue;
    EXPECT_EQ(store.settings(), expected);
    // A text that did not read in full is not a backup.
    EXPECT_EQ(backup.data(profileKey(u"navidrome-home"_s)), older.encode());

    store.update([](AppSettings &s) { s.playback.loudnessLevelingEnabled = true; });
    ASSERT_EQ(defaults.keptAside.size(), 1);
    EXPECT_EQ(defaults.keptAside.at(0).second, stored);
}

TEST(SettingsStore, AProfileThatReadsCleanlyIsBackedUpWithItsKey)
{
    lunavo::testing::InMemoryKeyValueStore backup;
    lunavo::testing::InMemoryKeyValueStore defaults;
    defaults.backupStore = &backup;
    const QByteArray first = keptProfile().encode();
    // As an older version saved it, with the Subsonic signature in a stream URL: the backup
    // takes the profile as it is written now, without it.
    QByteArray stored = first;
    stored.replace("stream?id=tr-0", "stream?id=tr-0&u=jane&t=0cc175b9&s=salt");
    ASSERT_NE(stored, first);
    defaults.setString(kActive, u"navidrome-home"_s);
    defaults.setData(profileKey(u"navidrome-home"_s), stored);

    SettingsStore store(defaults);
    EXPECT_EQ(backup.data(profileKey(u"navidrome-home"_s)), first);
    EXPECT_EQ(backup.string(kActive), u"navidrome-home"_s);

    // Changes go to the settings, not to the backup.
    store.update([](AppSettings &s) { s.playback.loudnessLevelingEnabled = true; });
    EXPECT_EQ(backup.data(profileKey(u"navidrome-home"_s)), first);

    // A new profile is backed up with every save until a start has read it cleanly: damage
    // before then restores the profile as it was last saved, not as it was first.
    AppSettings seed = AppSettings::defaultValue();
    seed.mediaSource = ActiveMediaSource::local;
    store.switchProfile(u"local-files"_s, seed);
    const auto backedUp = [&] { return AppSettings::decode(backup.data(profileKey(u"local-files"_s)).value_or("")); };
    EXPECT_EQ(backedUp(), seed);
    EXPECT_EQ(backup.string(kActive), u"local-files"_s);
    store.update([](AppSettings &s) { s.playback.loudnessLevelingEnabled = true; });
    EXPECT_EQ(backedUp(), store.settings());
    const AppSettings readCleanly = store.settings();
    SettingsStore next(defaults);
    next.update([](AppSettings &s) { s.playback.loudnessLevelingEnabled = false; });
    EXPECT_EQ(backedUp(), readCleanly);
}

TEST(SettingsStore, ADamagedActiveProfileEntryIsTakenFromTheBackupAndWrittenBack)
{
    const QByteArray good = keptProfile().encode();
    const std::optional<QString> damagedEntries[] = {std::nullopt, u"navidrome-hnme"_s};
    for (const auto &damaged : damagedEntries) {
        SCOPED_TRACE(damaged.value_or(u"(none)"_s).toStdString());
        lunavo::testing::InMemoryKeyValueStore backup;
        backup.setString(kActive, u"navidrome-home"_s);
        lunavo::testing::InMemoryKeyValueStore defaults;
        defaults.backupStore = &backup;
        if (damaged)
            defaults.setString(kActive, *damaged);
        defaults.setData(profileKey(u"navidrome-home"_s), good);

        SettingsStore store(defaults);
        EXPECT_EQ(store.currentProfileKey(), u"navidrome-home"_s);
        EXPECT_EQ(store.settings(), keptProfile());
        EXPECT_EQ(defaults.string(kActive), damaged); // nothing written at start-up

        store.update([](AppSettings &s) { s.playback.loudnessLevelingEnabled = true; });
        EXPECT_EQ(defaults.string(kActive), u"navidrome-home"_s);
    }
}

// Back on a profile this run has already saved: a damaged active entry later reopens that one,
// not the profile left meanwhile.
TEST(SettingsStore, TheBackupNamesTheProfileSwitchedBackTo)
{
    lunavo::testing::InMemoryKeyValueStore backup;
    lunavo::testing::InMemoryKeyValueStore defaults;
    defaults.backupStore = &backup;
    defaults.setString(kActive, u"navidrome-home"_s);
    defaults.setData(profileKey(u"navidrome-home"_s), keptProfile().encode());
    {
        SettingsStore store(defaults);
        store.update([](AppSettings &s) { s.playback.loudnessLevelingEnabled = true; });
        store.switchProfile(u"local-files"_s, AppSettings::defaultValue());
        EXPECT_EQ(backup.string(kActive), u"local-files"_s);
        store.switchProfile(u"navidrome-home"_s);
        EXPECT_EQ(backup.string(kActive), u"navidrome-home"_s);
    }
    defaults.setString(kActive, u"navidrome-hnme"_s);
    SettingsStore reopened(defaults);
    EXPECT_EQ(reopened.currentProfileKey(), u"navidrome-home"_s);
    EXPECT_TRUE(reopened.settings().playback.loudnessLevelingEnabled);
}

TEST(SettingsStore, FlushWaitsOnTheStoreAndSoDoesTheDestructor)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    {
        SettingsStore store(defaults);
        EXPECT_TRUE(store.flush());
        EXPECT_EQ(defaults.flushes, 1);
    }
    EXPECT_EQ(defaults.flushes, 2);
}

TEST(SettingsStore, EveryAssignmentIsAnnouncedThenPublished)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    SettingsStore store(defaults);
    QStringList order;
    QObject::connect(&store, &SettingsStore::settingsAboutToChange, [&] { order << u"will"_s; });
    QObject::connect(&store, &SettingsStore::settingsChanged, [&](const AppSettings &) { order << u"did"_s; });

    QList<std::optional<QString>> seen;
    QObject context;
    store.observe(&context, [&](const AppSettings &s) { seen << s.selectedAudioOutputDeviceUID(); });
    ASSERT_EQ(seen.size(), 1);

    store.setSettings(store.settings()); // equal values still publish
    store.update([](AppSettings &s) { s.setSelectedAudioOutputDeviceUID(u"sink-2"_s); });
    EXPECT_EQ(order, (QStringList{u"will"_s, u"did"_s, u"will"_s, u"did"_s}));
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.last(), u"sink-2"_s);
}

// A small value with its copy in the backup: one that reads clean is taken without a look at the
// backup (whatever it holds); one missing, unreadable or lacking its end is restored from a copy
// that reads clean, its text kept aside first; without such a copy, one lacking its end is taken
// as written before, and an unreadable one is kept aside and logged.
TEST(SettingsStore, ABackedUpValueComesFromTheBackupOnlyWhenItIsMissingOrDamaged)
{
    const QString key = u"app.small"_s;
    // Clean when it ends with ";", unsure when it is letters only.
    const auto reads = [](const QString &text) {
        if (text.endsWith(u';') && text.size() > 1)
            return SettingsStore::StoredReads::clean;
        return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); })
            ? SettingsStore::StoredReads::unsure
            : SettingsStore::StoredReads::no;
    };
    struct Case {
        const char *name;
        std::optional<QString> stored;
        std::optional<QString> copy;
        std::optional<QString> given;
        bool backupRead;
        bool keptAside;
        const char *logged; // none: nothing logged
    };
    const Case cases[] = {
        {"clean, copy differs", u"new;"_s, u"old;"_s, u"new;"_s, false, false, nullptr},
        {"clean, no copy", u"new;"_s, std::nullopt, u"new;"_s, false, false, nullptr},
        {"cut before its end", u"ne"_s, u"new;"_s, u"new;"_s, true, true, "could not be read; restored it"},
        {"missing", std::nullopt, u"new;"_s, u"new;"_s, true, false, "was missing; restored it"},
        {"unreadable", u"n-e"_s, u"new;"_s, u"new;"_s, true, true, "could not be read; restored it"},
        {"without its end, no copy", u"old"_s, std::nullopt, u"old"_s, true, false, nullptr},
        {"without its end, copy cut too", u"old"_s, u"ol"_s, u"old"_s, true, false, nullptr},
        {"missing, no copy", std::nullopt, std::nullopt, std::nullopt, true, false, nullptr},
        {"unreadable, no copy", u"n-e"_s, u"n-"_s, u"n-e"_s, true, true, "could not be read and has no readable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lunavo::testing::InMemoryKeyValueStore backup;
        if (c.copy)
            backup.setString(key, *c.copy);
        lunavo::testing::InMemoryKeyValueStore defaults;
        defaults.backupStore = &backup;
        if (c.stored)
            defaults.setString(key, *c.stored);
        lunavo::testing::LogCapture log;

        EXPECT_EQ(SettingsStore::backedUpString(defaults, key, reads), c.given);
        EXPECT_EQ(backup.reads > 0, c.backupRead);
        EXPECT_EQ(backup.values.value(key), c.copy ? QVariant(*c.copy) : QVariant()) << "the copy is left as it is";
        ASSERT_EQ(defaults.keptAside.size(), c.keptAside ? 1 : 0);
        if (c.keptAside) {
            EXPECT_EQ(defaults.keptAside.at(0), std::pair(key, c.stored->toUtf8()));
        }
        const QStringList lines = lunavo::testing::LogCapture::matching(u"The settings value "_s + key);
        ASSERT_EQ(lines.size(), c.logged ? 1 : 0) << lines.join(u'\n').toStdString();
        if (c.logged) {
            EXPECT_TRUE(lines.at(0).contains(QString::fromLatin1(c.logged))) << lines.at(0).toStdString();
        }
        // Restored values are written back.
        if (c.given && reads(*c.given) == SettingsStore::StoredReads::clean) {
            EXPECT_EQ(defaults.string(key), c.given);
        }
    }
}
