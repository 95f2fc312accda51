#include "core/AppSettings.h"
#include "core/Http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

AppSettings decodeText(const char *json)
{
    const auto decoded = AppSettings::decode(QByteArray(json));
    EXPECT_TRUE(decoded.has_value()) << json;
    return decoded.value_or(AppSettings::defaultValue());
}

QJsonObject encodedObject(const AppSettings &settings) { return QJsonDocument::fromJson(settings.encode()).object(); }

MediaTrack track(const QString &id, const QString &query = {})
{
    MediaTrack t;
    t.id = id;
    t.ratingKey = id;
    t.title = u"Title "_s + id;
    t.albumName = u"Album"_s;
    t.durationMilliseconds = 215000;
    t.trackNumber = 4;
    t.streamURL = QUrl(u"https://music.example.test/library/parts/"_s + id + u"/file.flac"_s + query);
    t.artworkURL = QUrl(u"https://music.example.test/thumb/"_s + id + query);
    return t;
}

const char *kValidTrack = R"({"id":"1","title":"One","albumName":"A","streamURL":"https://h.test/1"})";

} // namespace

TEST(AppSettingsDecode, MissingOrNullGroupsTakeDefaults)
{
    for (const char *json : {"{}", R"({"display":null})", R"({"display":{}})", R"({"server":null,"playback":{}})"})
        EXPECT_EQ(decodeText(json), AppSettings::defaultValue()) << json;
}

TEST(AppSettingsDecode, NotAnObjectFails)
{
    for (const char *json : {"[]", "\"text\"", "{", "", "null"})
        EXPECT_FALSE(AppSettings::decode(QByteArray(json)).has_value()) << json;
}

// One malformed group falls back to its own defaults; the other groups are kept.
TEST(AppSettingsDecode, MalformedGroupFallsBackAloneAndOthersAreKept)
{
    struct Case {
        const char *name;
        QString groupJson;
        std::function<bool(const AppSettings &)> groupIsDefault;
    };
    const AppSettings d = AppSettings::defaultValue();
    const Case cases[] = {
        {"unknown theme", uR"("display":{"themePreference":"sepia","panelPosition":"menuBarItem"})"_s,
         [&](const AppSettings &s) { return s.display == d.display; }},
        {"section switches missing showPlaylists",
         uR"("display":{"sectionVisibility":{"showRecentlyPlayedAlbums":false,"showRecentlyAddedAlbums":true}})"_s,
         [&](const AppSettings &s) { return s.display == d.display; }},
        {"display of the wrong type", uR"("display":[1,2])"_s,
         [&](const AppSettings &s) { return s.display == d.display; }},
        {"gain as text", uR"("playback":{"fallbackLoudnessGainDecibels":"-4","loudnessLevelingEnabled":true})"_s,
         [&](const AppSettings &s) { return s.playback == d.playback; }},
        {"navidrome without username", uR"("navidromeConfig":{"name":"N","url":"https://n.test"})"_s,
         [&](const AppSettings &s) { return s.navidromeConfig == d.navidromeConfig; }},
        {"queue without shuffle flag", uR"("lastPlayQueue":{"tracks":[)"_s + QString::fromLatin1(kValidTrack) + u"]}"_s,
         [&](const AppSettings &s) { return s.lastPlayQueue == d.lastPlayQueue; }},
        {"local paths not a list", uR"("localQueue":{"filePaths":"/music/a.mp3"})"_s,
         [&](const AppSettings &s) { return s.localQueue == d.localQueue; }},
        {"newer source", uR"("mediaSource":"spotify")"_s,
         [&](const AppSettings &s) { return s.mediaSource == ActiveMediaSource::unspecified; }},
    };
    const QString kept = uR"("server":{"selectedServerID":"srv","selectedLibraryID":"7"})"_s;
    for (const Case &c : cases) {
        const QByteArray json = (u"{"_s + kept + u","_s + c.groupJson + u"}"_s).toUtf8();
        const auto decoded = AppSettings::decode(json);
        ASSERT_TRUE(decoded.has_value()) << c.name;
        EXPECT_TRUE(c.groupIsDefault(*decoded)) << c.name;
        EXPECT_EQ(decoded->server.selectedServerID, u"srv"_s) << c.name;
        EXPECT_EQ(decoded->server.selectedLibraryID, u"7"_s) << c.name;
    }
}

TEST(AppSettingsDecode, LenientDefaultsInsideGroups)
{
    const AppSettings s = decodeText(R"({
        "display":{"sectionVisibility":{"showRecentlyPlayedAlbums":false,"showRecentlyAddedAlbums":true,"showPlaylists":false}},
        "navidromeConfig":{"name":"N","url":"https://n.test","username":"me","publicUrl":null},
        "lastPlayQueue":{"tracks":[],"isShuffleEnabled":true,"currentTrackID":null},
        "playback":{"listenedThresholdPercentage":10},
        "mediaSource":"navidrome"})");
    EXPECT_FALSE(s.display.sectionVisibility.showRecentlyPlayedAlbums);
    EXPECT_FALSE(s.display.sectionVisibility.showPlaylists);
    EXPECT_TRUE(s.display.sectionVisibility.showStations);
    EXPECT_FALSE(s.navidromeConfig.publicUrl.has_value());
    EXPECT_EQ(s.navidromeConfig.username, u"me"_s);
    EXPECT_TRUE(s.lastPlayQueue.isShuffleEnabled);
    EXPECT_FALSE(s.lastPlayQueue.currentTrackID.has_value());
    EXPECT_EQ(s.playback.listenedThresholdPercentage, 10);
    EXPECT_EQ(s.playback.fallbackLoudnessGainDecibels, -6);
    EXPECT_EQ(s.mediaSource, ActiveMediaSource::navidrome);
}

TEST(AppSettingsDecode, FallbackGainIsClamped)
{
    const std::pair<int, int> cases[] = {{-20, -10}, {0, -2}, {-7, -7}, {-10, -10}, {-2, -2}, {5, -2}};
    for (const auto &[stored, expected] : cases) {
        const QByteArray json
            = QStringLiteral(R"({"playback":{"fallbackLoudnessGainDecibels":%1}})").arg(stored).toUtf8();
        EXPECT_EQ(decodeText(json.constData()).playback.fallbackLoudnessGainDecibels, expected) << stored;
    }
}

TEST(AppSettingsDecode, UnreadableSavedTrackIsSkippedAndTheRestKept)
{
    const QByteArray json = QByteArray(R"({"lastPlayQueue":{"isShuffleEnabled":false,"currentTrackID":"2","tracks":[)")
        + kValidTrack
        + R"(,{"id":"bad","title":"No stream"},)"
          R"({"id":"badurl","title":"x","albumName":"A","streamURL":"::not a url"},)"
          R"({"id":"badtype","title":"x","albumName":"A","streamURL":"https://h.test/3","trackNumber":"three"},)"
          R"(7,)"
          R"({"id":"2","title":"Two","albumName":"A","streamURL":"https://h.test/2","durationMilliseconds":1000}]}})";
    const AppSettings s = decodeText(json.constData());
    ASSERT_EQ(s.lastPlayQueue.tracks.size(), 2);
    EXPECT_EQ(s.lastPlayQueue.tracks[0].id, u"1"_s);
    EXPECT_EQ(s.lastPlayQueue.tracks[1].id, u"2"_s);
    EXPECT_EQ(s.lastPlayQueue.tracks[1].durationMilliseconds, 1000);
    EXPECT_EQ(s.lastPlayQueue.currentTrackID, u"2"_s);
}

TEST(AppSettingsEncode, DefaultsWriteNoAbsentOptionals)
{
    const QJsonObject o = encodedObject(AppSettings::defaultValue());
    for (const char *group :
         {"display", "server", "playback", "mediaSource", "navidromeConfig", "localQueue", "lastPlayQueue"})
        EXPECT_TRUE(o.contains(QLatin1StringView(group))) << group;
    EXPECT_TRUE(o.value("server"_L1).toObject().isEmpty());
    EXPECT_FALSE(o.value("playback"_L1).toObject().contains("selectedAudioOutputDeviceUID"_L1));
    EXPECT_FALSE(o.value("navidromeConfig"_L1).toObject().contains("publicUrl"_L1));
    EXPECT_FALSE(o.value("localQueue"_L1).toObject().contains("currentTrackID"_L1));
    const QJsonObject queue = o.value("lastPlayQueue"_L1).toObject();
    EXPECT_FALSE(queue.contains("currentTrackID"_L1));
    EXPECT_TRUE(queue.value("tracks"_L1).isArray());
    EXPECT_TRUE(queue.value("tracks"_L1).toArray().isEmpty());
    EXPECT_EQ(queue.value("isShuffleEnabled"_L1), QJsonValue(false));
    EXPECT_EQ(o.value("mediaSource"_L1).toString(), u"unspecified"_s);
}

TEST(AppSettingsEncode, RoundTripKeepsEveryField)
{
    AppSettings s;
    s.display.menuBarFormat = {MenuBarField::albumName, MenuBarField::albumArtist};
    s.display.sectionVisibility.showStations = false;
    s.display.themePreference = AppThemePreference::dark;
    s.display.panelPosition = PanelPositionPreference::menuBarItem;
    s.server = {u"srv"_s, u"3"_s};
    s.playback = {true, -9, 75, u"alsa_output.usb"_s};
    s.mediaSource = ActiveMediaSource::plex;
    s.navidromeConfig = {u"Home"_s, u"http://n.test:4533"_s, u"https://music.example.test"_s, u"me"_s};
    s.localQueue = {{u"/music/a b.flac"_s, u"/music/ü.mp3"_s}, u"/music/ü.mp3"_s};
    s.lastPlayQueue.tracks = {PersistedPlayQueueTrack::fromMediaTrack(track(u"1"_s)),
                              PersistedPlayQueueTrack::fromMediaTrack(track(u"2"_s))};
    s.lastPlayQueue.currentTrackID = u"2"_s;
    s.lastPlayQueue.isShuffleEnabled = true;
    EXPECT_EQ(AppSettings::decode(s.encode()), s);
}

// A profile keeps its queue's lists in a document of their own, read as leniently as the rest.
TEST(AppSettingsEncode, TheQueueListsApartFromTheirProfile)
{
    AppSettings s;
    s.localQueue = {{u"/music/a b.flac"_s, u"/music/ü.mp3"_s}, u"/music/ü.mp3"_s};
    s.lastPlayQueue.tracks = {PersistedPlayQueueTrack::fromMediaTrack(track(u"1"_s)),
                              PersistedPlayQueueTrack::fromMediaTrack(track(u"2"_s, u"?X-Plex-Token=abc"_s))};
    s.lastPlayQueue.currentTrackID = u"2"_s;

    AppSettings profile = AppSettings::decode(s.encode(AppSettings::QueueLists::apart)).value();
    EXPECT_TRUE(profile.lastPlayQueue.tracks.isEmpty());
    EXPECT_TRUE(profile.localQueue.filePaths.isEmpty());
    EXPECT_EQ(profile.lastPlayQueue.currentTrackID, u"2"_s);
    EXPECT_EQ(profile.localQueue.currentTrackID, u"/music/ü.mp3"_s);

    const QByteArray lists = s.encodeQueueLists();
    EXPECT_FALSE(lists.contains("abc"));
    AppSettings::StoredQueueLists read = AppSettings::decodeQueueLists(lists);
    EXPECT_EQ(read.filePaths, s.localQueue.filePaths.list());
    ASSERT_EQ(read.tracks.size(), 2);
    EXPECT_EQ(read.tracks.at(1).mediaTrack().streamURL.query(), QString());

    // A track that does not read is left out; a path list that does not read is empty; a
    // document that does not read gives nothing.
    QByteArray damaged = lists;
    damaged.replace("\"title\":\"Title 1\"", "\"title\":1");
    damaged.replace("\"filePaths\":[", "\"filePaths\":[7,");
    read = AppSettings::decodeQueueLists(damaged);
    ASSERT_EQ(read.tracks.size(), 1);
    EXPECT_EQ(read.tracks.at(0).id, u"2"_s);
    EXPECT_TRUE(read.filePaths.isEmpty());
    read = AppSettings::decodeQueueLists(lists.left(lists.size() / 2));
    EXPECT_TRUE(read.tracks.isEmpty() && read.filePaths.isEmpty());
}

// A Navidrome address typed with "user:password@" never reaches the settings file.
TEST(AppSettingsEncode, NavidromeAddressesAreWrittenWithoutCredentials)
{
    AppSettings s;
    s.navidromeConfig
        = {u"Home"_s, u"http://me:s3cret@n.test:4533/music"_s, u"https://me:s3cret@music.example.test"_s, u"me"_s};
    const QByteArray encoded = s.encode();
    EXPECT_FALSE(encoded.contains("s3cret"));
    const AppSettings decoded = AppSettings::decode(encoded).value();
    EXPECT_EQ(decoded.navidromeConfig.url, u"http://n.test:4533/music"_s);
    EXPECT_EQ(decoded.navidromeConfig.publicUrl, u"https://music.example.test"_s);

    const std::pair<QString, QString> cases[] = {
        {u"http://n.test:4533"_s, u"http://n.test:4533"_s},
        {u"me:pw@n.test:4533/rest"_s, u"n.test:4533/rest"_s},
        {u"https://a@b@n.test/x?mail=c@d"_s, u"https://n.test/x?mail=c@d"_s},
        {u"https://n.test/x@y"_s, u"https://n.test/x@y"_s},
        {u"not a url"_s, u"not a url"_s},
        {u""_s, u""_s},
    };
    for (const auto &[address, stored] : cases)
        EXPECT_EQ(http::withoutUserInfo(address), stored) << address.toStdString();
}

// Saved queues never keep a credential, whatever the backend put into the URLs.
TEST(AppSettingsEncode, SavedQueueURLsCarryNoCredentials)
{
    struct Case {
        QString query;
        QString expectedQuery;
    };
    const Case cases[] = {
        {u"?X-Plex-Token=abc"_s, QString()},
        {u"?x-plex-token=abc&download=1"_s, u"download=1"_s},
        {u"?u=me&t=0123abcd&s=salt&v=1.16.1&c=Lunavo&f=json&id=9"_s, u"v=1.16.1&c=Lunavo&f=json&id=9"_s},
        {u"?p=enc:736563726574&id=9"_s, u"id=9"_s},
        {u"?id=9&size=300"_s, u"id=9&size=300"_s},
    };
    for (const Case &c : cases) {
        AppSettings s;
        MediaTrack t = track(u"7"_s, c.query);
        PersistedPlayQueueTrack persisted = PersistedPlayQueueTrack::fromMediaTrack(t);
        // Even a track stored with its URLs untouched is written without credentials.
        persisted.streamURL = t.streamURL.toString(QUrl::FullyEncoded);
        persisted.artworkURL = t.artworkURL->toString(QUrl::FullyEncoded);
        s.lastPlayQueue.tracks = {persisted};
        const QByteArray encoded = s.encode();
        EXPECT_FALSE(encoded.contains("abc")) << c.query.toStdString();
        const auto decoded = AppSettings::decode(encoded);
        ASSERT_TRUE(decoded);
        const auto &stored = decoded->lastPlayQueue.tracks.at(0);
        const MediaTrack restored = stored.mediaTrack();
        EXPECT_EQ(restored.streamURL.query(), c.expectedQuery) << c.query.toStdString();
        EXPECT_EQ(restored.artworkURL->query(), c.expectedQuery) << c.query.toStdString();
        EXPECT_EQ(restored.streamURL.path(), t.streamURL.path());
        EXPECT_EQ(PersistedPlayQueueTrack::fromMediaTrack(t).mediaTrack().streamURL.query(), c.expectedQuery);
    }
}

TEST(MenuBarFieldValue, FieldsAndTheirFallbacks)
{
    TrackMetadata m = TrackMetadata::placeholder();
    m.trackName = u""_s;
    m.albumName = u"   "_s;
    m.albumArtist = u"  The Band "_s;
    EXPECT_EQ(menuBarFieldValue(MenuBarField::albumName, m), u"   "_s);
    EXPECT_EQ(menuBarFieldValue(MenuBarField::albumArtist, m), u"The Band"_s);
    EXPECT_EQ(menuBarFieldValue(MenuBarField::trackName, m), u""_s);
    EXPECT_EQ(menuBarFieldValue(MenuBarField::trackArtistWithFallback, m), u"The Band"_s);
    m.albumName = u""_s;
    m.albumArtist = u" "_s;
    EXPECT_EQ(menuBarFieldValue(MenuBarField::albumName, m), u"Unknown Album"_s);
    EXPECT_EQ(menuBarFieldValue(MenuBarField::albumArtist, m), u"Unknown Artist"_s);
}

TEST(AppSettingsModel, SmallRules)
{
    EXPECT_TRUE((NavidromeServerConfig{u" "_s, u"u"_s, std::nullopt, u"me"_s}.isFilled()));
    EXPECT_FALSE((NavidromeServerConfig{u"n"_s, u""_s, u"https://p.test"_s, u"me"_s}.isFilled()));

    PlaybackSettings p;
    p.setListenedThresholdPercentage(10);
    EXPECT_EQ(p.listenedThresholdPercentage, 50);
    p.setListenedThresholdPercentage(150);
    EXPECT_EQ(p.listenedThresholdPercentage, 100);

    AppSettings s;
    s.setSelectedAudioOutputDeviceUID(u"sink"_s);
    EXPECT_EQ(s.playback.selectedAudioOutputDeviceUID, u"sink"_s);

    EXPECT_EQ(allCases<MenuBarField>().size(), 4);
    EXPECT_EQ(enumFromString<ActiveMediaSource>(u"local"_s), ActiveMediaSource::local);
    EXPECT_FALSE(enumFromString<ActiveMediaSource>(u"Local"_s));
}

// Neighbouring saved tracks share repeated texts while decoding; each keeps its own values.
TEST(AppSettingsDecode, NeighbouringTracksKeepTheirOwnValues)
{
    AppSettings s;
    const std::tuple<const char *, const char *, std::optional<QString>> shapes[] = {
        {"A", "Band", u"https://h.test/a.jpg"_s},
        {"A", "Band", u"https://h.test/a.jpg"_s},
        {"B", "Band", std::nullopt},
        {"A", "Other", u"https://h.test/a.jpg"_s},
        {"", "Other", u"https://h.test/b.jpg"_s},
    };
    int n = 0;
    for (const auto &[album, artist, artwork] : shapes) {
        MediaTrack t = track(QString::number(++n));
        t.albumName = QString::fromLatin1(album);
        t.albumArtist = QString::fromLatin1(artist);
        t.artworkURL = artwork ? std::optional<QUrl>(QUrl(*artwork)) : std::nullopt;
        s.lastPlayQueue.tracks.append(PersistedPlayQueueTrack::fromMediaTrack(t));
    }
    EXPECT_EQ(AppSettings::decode(s.encode()), s);
}

// A stream address whose fragment holds a '?' and credential-looking items: the first save stores the final form,
// and loading and saving it again writes the same bytes.
TEST(AppSettingsEncode, SavedQueueURLIsStableAcrossSaveAndLoad)
{
    MediaTrack t = track(u"8"_s);
    t.streamURL = QUrl(u"https://h.test/x?t=1&u=v#a?t=2&u=w"_s);
    AppSettings first;
    first.lastPlayQueue.tracks = {PersistedPlayQueueTrack::fromMediaTrack(t)};
    const QByteArray once = first.encode();
    const auto loaded = AppSettings::decode(once);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->lastPlayQueue.tracks.at(0).streamURL, u"https://h.test/x#a"_s);
    EXPECT_EQ(loaded->encode(), once);
    AppSettings again;
    again.lastPlayQueue.tracks
        = {PersistedPlayQueueTrack::fromMediaTrack(loaded->lastPlayQueue.tracks.at(0).mediaTrack())};
    EXPECT_EQ(again.encode(), once);
}

// Keys the reader does not know are ignored: a member a newer version added never costs its
// group anything. Only where a key the writer always writes is missing from the same object is
// the unknown key that one misspelt (one byte of it changed, say): then only the missing value
// goes unread, and the rest of the object reads as it stands.
TEST(AppSettingsDecode, UnknownKeysAreIgnoredUnlessAKeyAlwaysWrittenIsMissingBesideThem)
{
    AppSettings s;
    s.display.themePreference = AppThemePreference::dark;
    s.display.panelPosition = PanelPositionPreference::menuBarItem;
    s.display.menuBarFormat = {MenuBarField::albumName, MenuBarField::albumArtist};
    s.display.sectionVisibility.showPlaylists = false;
    s.display.sectionVisibility.showStations = false;
    s.playback.loudnessLevelingEnabled = true;
    s.playback.fallbackLoudnessGainDecibels = -8;
    s.server.selectedServerID = u"srv"_s;
    s.mediaSource = ActiveMediaSource::navidrome;
    s.navidromeConfig = {u"N"_s, u"https://n.test"_s, std::nullopt, u"jane"_s};
    s.localQueue = {{u"/music/a.flac"_s}, u"/music/a.flac"_s};
    s.lastPlayQueue.tracks = {PersistedPlayQueueTrack::fromMediaTrack(track(u"1"_s)),
                              PersistedPlayQueueTrack::fromMediaTrack(track(u"2"_s))};
    s.lastPlayQueue.currentTrackID = u"1"_s;
    s.lastPlayQueue.isShuffleEnabled = true;
    const QByteArray clean = s.encode();
    QStringList unread{u"x"_s};
    ASSERT_EQ(AppSettings::decode(clean, &unread), s);
    EXPECT_TRUE(unread.isEmpty());

    // Members of a newer version, at every level: read as it stands.
    QByteArray newer = clean;
    for (const auto &[at, member] : {std::pair{"{\"display\":{", "{\"accent\":\"blue\",\"display\":{\"density\":2,"},
                                     std::pair{"\"menuBarFormat\":{", "\"menuBarFormat\":{\"separator\":\" - \","},
                                     std::pair{"\"playback\":{", "\"playback\":{\"crossfadeSeconds\":4,"},
                                     std::pair{"\"lastPlayQueue\":{", "\"lastPlayQueue\":{\"repeatMode\":\"all\","},
                                     std::pair{"{\"id\":\"2\"", "{\"mood\":{\"calm\":true},\"id\":\"2\""}}) {
        ASSERT_TRUE(newer.contains(at)) << at;
        newer.replace(at, member);
    }
    EXPECT_EQ(AppSettings::decode(newer, &unread), s);
    EXPECT_TRUE(unread.isEmpty()) << unread.join(u", "_s).toStdString();

    struct Case {
        const char *key;
        const char *misspelt;
        QStringList unread;
    };
    const Case cases[] = {
        {"loudnessLevelingEnabled", "9oudnessLevelingEnabled", {u"playback.loudnessLevelingEnabled"_s}},
        {"themePreference", "themePreferencE", {u"display.themePreference"_s}},
        {"firstField", "firstFielD", {u"display.menuBarFormat.firstField"_s}},
        {"showPlaylists", "showPlaylistS", {u"display.sectionVisibility.showPlaylists"_s}},
        {"showStations", "showStationS", {u"display.sectionVisibility.showStations"_s}},
        {"\"sectionVisibility\"", "\"sectionVisibilitY\"", {u"display.sectionVisibility"_s}},
        {"\"url\"", "\"urL\"", {u"navidromeConfig.url"_s}},
        {"\"filePaths\"", "\"filePathS\"", {u"localQueue.filePaths"_s}},
        {"\"isShuffleEnabled\"", "\"isShuffleEnableD\"", {u"lastPlayQueue.isShuffleEnabled"_s}},
        {"\"mediaSource\"", "\"mediaSourcE\"", {u"mediaSource"_s}},
        {"\"navidromeConfig\"", "\"navidromeConfiG\"", {u"navidromeConfig"_s}},
        // A track without a key it needs does not read: the saved tracks go unread.
        {"{\"id\":\"2\"", "{\"iD\":\"2\"", {u"lastPlayQueue.tracks"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.misspelt);
        QByteArray damaged = clean;
        ASSERT_TRUE(damaged.contains(c.key));
        damaged.replace(c.key, c.misspelt);
        const auto decoded = AppSettings::decode(damaged, &unread);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(unread, c.unread);
        EXPECT_NE(*decoded, s);
        // Everything else was read as stored: the named values alone make it whole again.
        AppSettings restored = *decoded;
        restored.takeValues(s, unread);
        EXPECT_EQ(restored, s);
    }

    // Keys written only when they hold a value: misspelt, they cannot be told from a newer
    // version's, and only their own value is lost.
    const struct {
        const char *key;
        const char *misspelt;
        std::function<void(AppSettings &)> lost;
    } optionalKeys[] = {
        {"selectedServerID", "selectedServerId", [](AppSettings &a) { a.server.selectedServerID.reset(); }},
        {"\"durationMilliseconds\"", "\"durationMillisecondS\"",
         [](AppSettings &a) {
             QList<PersistedPlayQueueTrack> tracks = a.lastPlayQueue.tracks.list();
             for (PersistedPlayQueueTrack &t : tracks)
                 t.durationMilliseconds.reset();
             a.lastPlayQueue.tracks = tracks;
         }},
    };
    for (const auto &c : optionalKeys) {
        SCOPED_TRACE(c.misspelt);
        QByteArray damaged = clean;
        damaged.replace(c.key, c.misspelt);
        AppSettings expected = s;
        c.lost(expected);
        EXPECT_EQ(AppSettings::decode(damaged, &unread), expected);
        EXPECT_TRUE(unread.isEmpty());
    }

    // Lists kept apart: saved with their revision, current tracks and shuffle flag; a key they do
    // not know makes them not read in full; lists an older version wrote read in full.
    s.lastPlayQueue.isShuffleEnabled = true;
    const QByteArray lists = s.encodeQueueLists(u"r1"_s);
    AppSettings::StoredQueueLists read = AppSettings::decodeQueueLists(lists);
    EXPECT_TRUE(read.readInFull && read.isPresent);
    EXPECT_EQ(read.revision, u"r1"_s);
    EXPECT_EQ(read.currentTrackID, u"1"_s);
    EXPECT_EQ(read.localCurrentTrackID, u"/music/a.flac"_s);
    EXPECT_TRUE(read.isShuffleEnabled);
    // A misspelt key that is always written makes them not read in full; a key of a newer
    // version does not.
    const struct {
        const char *key;
        const char *changed;
        bool inFull;
        qsizetype tracks;
    } listCases[] = {
        {"\"isShuffleEnabled\"", "\"isShuffleEnabler\"", false, 2},
        {"\"revision\"", "\"revisioN\"", false, 2},
        {"\"localQueue\":{\"filePaths\"", "\"localQueue\":{\"filePathS\"", false, 2},
        {"{\"id\":\"2\"", "{\"iD\":\"2\"", false, 1},
        {"\"ratingKey\"", "\"ratingKeY\"", true, 2},
        {"{\"revision\"", "{\"format\":2,\"revision\"", true, 2},
        {"\"localQueue\":{", "\"localQueue\":{\"sortedBy\":\"path\",", true, 2},
    };
    for (const auto &c : listCases) {
        SCOPED_TRACE(c.changed);
        QByteArray changed = lists;
        ASSERT_TRUE(changed.contains(c.key));
        changed.replace(c.key, c.changed);
        read = AppSettings::decodeQueueLists(changed);
        EXPECT_EQ(read.readInFull, c.inFull);
        EXPECT_EQ(read.tracks.size(), c.tracks);
    }
    read = AppSettings::decodeQueueLists(R"({"lastPlayQueue":{"tracks":[]},"localQueue":{"filePaths":["/a"]}})");
    EXPECT_TRUE(read.readInFull);
    EXPECT_EQ(read.filePaths, QStringList{u"/a"_s});
    EXPECT_TRUE(read.revision.isEmpty());
    // The profile names the revision of its lists.
    QString named;
    ASSERT_TRUE(AppSettings::decode(s.encode(AppSettings::QueueLists::apart, u"r1"_s), &unread, &named));
    EXPECT_TRUE(unread.isEmpty());
    EXPECT_EQ(named, u"r1"_s);
}
