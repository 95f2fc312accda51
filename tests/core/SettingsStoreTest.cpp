#include "core/SettingsStore.h"
#include "fakes/InMemoryKeyValueStore.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {
const QString kActive = u"app.settings.activeProfileKey"_s;
QString profileKey(const QString &key) { return u"app.settings.profile."_s + key; }
} // namespace

TEST(SettingsStore, SanitizedProfileKey)
{
    const std::pair<QString, QString> cases[] = {
        {u"Jane Doe"_s, u"jane-doe"_s},       {u"  Jane Doe\n"_s, u"jane-doe"_s}, {u"Émile"_s, u"mile"_s},
        {u"a ,;!  b"_s, u"a-b"_s},            {u"!!!"_s, u"default"_s},          {u""_s, u"default"_s},
        {u"plex-Jane Doe"_s, u"plex-jane-doe"_s}, {u"local-files"_s, u"local-files"_s}, {u"--x--"_s, u"x"_s},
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

TEST(SettingsStore, UnreadableActiveProfileStartsFromDefaultsAndIsOverwrittenAtTheNextChange)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    defaults.setString(kActive, u"local-files"_s);
    defaults.setData(profileKey(u"local-files"_s), "not json");
    SettingsStore store(defaults);
    EXPECT_EQ(store.settings(), AppSettings::defaultValue());
    store.update([](AppSettings &s) { s.mediaSource = ActiveMediaSource::local; });
    EXPECT_TRUE(AppSettings::decode(*defaults.data(profileKey(u"local-files"_s))));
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
