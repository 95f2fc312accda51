#include "AppSettings.h"

#include "Http.h"
#include "JsonWriter.h"
#include "SettingsJsonReader.h"

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace lunavo {

QString toString(MenuBarField value)
{
    switch (value) {
    case MenuBarField::albumArtist: return u"albumArtist"_s;
    case MenuBarField::trackArtistWithFallback: return u"trackArtistWithFallback"_s;
    case MenuBarField::trackName: return u"trackName"_s;
    case MenuBarField::albumName: return u"albumName"_s;
    }
    return {};
}

QString toString(AppThemePreference value)
{
    switch (value) {
    case AppThemePreference::system: return u"system"_s;
    case AppThemePreference::light: return u"light"_s;
    case AppThemePreference::dark: return u"dark"_s;
    }
    return {};
}

QString toString(PanelPositionPreference value)
{
    switch (value) {
    case PanelPositionPreference::screenCorner: return u"screenCorner"_s;
    case PanelPositionPreference::menuBarItem: return u"menuBarItem"_s;
    }
    return {};
}

QString toString(ActiveMediaSource value)
{
    switch (value) {
    case ActiveMediaSource::unspecified: return u"unspecified"_s;
    case ActiveMediaSource::plex: return u"plex"_s;
    case ActiveMediaSource::navidrome: return u"navidrome"_s;
    case ActiveMediaSource::local: return u"local"_s;
    }
    return {};
}

template <>
const QList<MenuBarField> &allCases<MenuBarField>()
{
    static const QList<MenuBarField> cases{MenuBarField::albumArtist, MenuBarField::trackArtistWithFallback,
                                           MenuBarField::trackName, MenuBarField::albumName};
    return cases;
}

template <>
const QList<AppThemePreference> &allCases<AppThemePreference>()
{
    static const QList<AppThemePreference> cases{AppThemePreference::system, AppThemePreference::light,
                                                 AppThemePreference::dark};
    return cases;
}

template <>
const QList<PanelPositionPreference> &allCases<PanelPositionPreference>()
{
    static const QList<PanelPositionPreference> cases{PanelPositionPreference::screenCorner,
                                                      PanelPositionPreference::menuBarItem};
    return cases;
}

template <>
const QList<ActiveMediaSource> &allCases<ActiveMediaSource>()
{
    static const QList<ActiveMediaSource> cases{ActiveMediaSource::unspecified, ActiveMediaSource::plex,
                                                ActiveMediaSource::navidrome, ActiveMediaSource::local};
    return cases;
}

template <typename E>
std::optional<E> enumFromString(const QString &text)
{
    for (E value : allCases<E>())
        if (toString(value) == text)
            return value;
    return std::nullopt;
}

template std::optional<MenuBarField> enumFromString<MenuBarField>(const QString &);
template std::optional<AppThemePreference> enumFromString<AppThemePreference>(const QString &);
template std::optional<PanelPositionPreference> enumFromString<PanelPositionPreference>(const QString &);
template std::optional<ActiveMediaSource> enumFromString<ActiveMediaSource>(const QString &);

QString menuBarFieldValue(MenuBarField field, const TrackMetadata &metadata)
{
    switch (field) {
    case MenuBarField::albumArtist: {
        const QString trimmed = metadata.albumArtist.value_or(QString()).trimmed();
        return trimmed.isEmpty() ? u"Unknown Artist"_s : trimmed;
    }
    case MenuBarField::trackArtistWithFallback: return metadata.resolvedTrackArtist();
    case MenuBarField::trackName: return metadata.trackName;
    case MenuBarField::albumName: return metadata.albumName.isEmpty() ? u"Unknown Album"_s : metadata.albumName;
    }
    return {};
}

void PlaybackSettings::setListenedThresholdPercentage(int percentage)
{
    listenedThresholdPercentage = std::clamp(percentage, 50, 100);
}

PersistedPlayQueueTrack PersistedPlayQueueTrack::fromMediaTrack(const MediaTrack &t)
{
    PersistedPlayQueueTrack p{t.id,
                              t.playQueueItemID,
                              t.ratingKey,
                              t.albumRatingKey,
                              t.artistRatingKey,
                              t.durationMilliseconds,
                              t.title,
                              t.trackArtist,
                              t.albumArtist,
                              t.albumName,
                              std::nullopt,
                              t.trackNumber,
                              t.discNumber,
                              http::strippingCredentials(t.streamURL.toString(QUrl::FullyEncoded))};
    if (t.artworkURL)
        p.artworkURL = http::strippingCredentials(t.artworkURL->toString(QUrl::FullyEncoded));
    return p;
}

MediaTrack PersistedPlayQueueTrack::mediaTrack() const
{
    MediaTrack t{id,
                 playQueueItemID,
                 ratingKey,
                 albumRatingKey,
                 artistRatingKey,
                 durationMilliseconds,
                 title,
                 trackArtist,
                 albumArtist,
                 albumName,
                 std::nullopt,
                 trackNumber,
                 discNumber,
                 QUrl(streamURL, QUrl::StrictMode)};
    if (artworkURL)
        t.artworkURL = QUrl(*artworkURL, QUrl::StrictMode);
    return t;
}

namespace {

// ---------------------------------------------------------------- encoding

void writeTrack(JsonWriter &w, const PersistedPlayQueueTrack &t)
{
    w.beginObject();
    w.field("id", t.id);
    w.optionalField("playQueueItemID", t.playQueueItemID);
    w.optionalField("ratingKey", t.ratingKey);
    w.optionalField("albumRatingKey", t.albumRatingKey);
    w.optionalField("artistRatingKey", t.artistRatingKey);
    w.optionalField("durationMilliseconds", t.durationMilliseconds);
    w.field("title", t.title);
    w.optionalField("trackArtist", t.trackArtist);
    w.optionalField("albumArtist", t.albumArtist);
    w.field("albumName", t.albumName);
    if (t.artworkURL)
        w.field("artworkURL", http::strippingCredentials(*t.artworkURL));
    w.optionalField("trackNumber", t.trackNumber);
    w.optionalField("discNumber", t.discNumber);
    w.field("streamURL", http::strippingCredentials(t.streamURL));
    w.endObject();
}

// ---------------------------------------------------------------- decoding

using namespace settingsjson;

template <typename E>
E asEnum(const element &e)
{
    if (auto value = enumFromString<E>(asString(e)))
        return *value;
    throw Malformed{};
}

DisplaySettings readDisplay(ObjectRead &o, QStringList &unread)
{
    DisplaySettings d;
    if (auto format = o.writtenKey("menuBarFormat")) {
        ObjectRead f(asObject(*format), o.path("menuBarFormat"));
        if (auto first = f.requiredKey("firstField", asEnum<MenuBarField>))
            d.menuBarFormat.firstField = *first;
        if (auto second = f.requiredKey("secondField", asEnum<MenuBarField>))
            d.menuBarFormat.secondField = *second;
        f.finish(unread);
    }
    if (auto sections = o.writtenKey("sectionVisibility")) {
        ObjectRead v(asObject(*sections), o.path("sectionVisibility"));
        SectionVisibility &shown = d.sectionVisibility;
        shown.showRecentlyPlayedAlbums = v.requiredKey("showRecentlyPlayedAlbums", asBool).value_or(true);
        shown.showRecentlyAddedAlbums = v.requiredKey("showRecentlyAddedAlbums", asBool).value_or(true);
        shown.showPlaylists = v.requiredKey("showPlaylists", asBool).value_or(true);
        shown.showStations = v.writtenKey("showStations", asBool).value_or(true);
        v.finish(unread);
    }
    d.themePreference
        = o.writtenKey("themePreference", asEnum<AppThemePreference>).value_or(AppThemePreference::system);
    d.panelPosition = o.writtenKey("panelPosition", asEnum<PanelPositionPreference>)
                          .value_or(PanelPositionPreference::screenCorner);
    return d;
}

ServerSettings readServer(ObjectRead &o, QStringList &)
{
    return ServerSettings{o.optionalKey("selectedServerID", asString), o.optionalKey("selectedLibraryID", asString)};
}

PlaybackSettings readPlayback(ObjectRead &o, QStringList &)
{
    PlaybackSettings p;
    p.loudnessLevelingEnabled = o.writtenKey("loudnessLevelingEnabled", asBool).value_or(false);
    const qint64 gain = o.writtenKey("fallbackLoudnessGainDecibels", asInteger).value_or(-6);
    p.fallbackLoudnessGainDecibels
        = int(std::clamp<qint64>(gain, PlaybackSettings::kMinimumFallbackGain, PlaybackSettings::kMaximumFallbackGain));
    p.listenedThresholdPercentage = o.writtenKey("listenedThresholdPercentage", asInt).value_or(90);
    p.selectedAudioOutputDeviceUID = o.optionalKey("selectedAudioOutputDeviceUID", asString);
    return p;
}

NavidromeServerConfig readNavidrome(ObjectRead &o, QStringList &)
{
    NavidromeServerConfig c;
    c.name = o.requiredKey("name", asString).value_or(QString());
    c.url = o.requiredKey("url", asString).value_or(QString());
    c.publicUrl = o.optionalKey("publicUrl", asString);
    c.username = o.requiredKey("username", asString).value_or(QString());
    return c;
}

QStringList readPaths(const simdjson::dom::array &paths)
{
    QStringList list;
    list.reserve(qsizetype(paths.size()));
    for (element path : paths)
        list.append(asString(path));
    return list;
}

LocalQueueSettings readLocalQueue(ObjectRead &o, QStringList &)
{
    LocalQueueSettings q;
    if (auto paths = o.requiredKey("filePaths"))
        q.filePaths = readPaths(asArray(*paths));
    q.currentTrackID = o.optionalKey("currentTrackID", asString);
    return q;
}

// Neighbouring tracks of a queue mostly share their album, artists and artwork: a text equal
// to the previous track's under the same key shares its string instead of allocating again.
class RepeatedTexts {
public:
    enum Slot { albumRatingKey, artistRatingKey, trackArtist, albumArtist, albumName, artworkURL, slotCount };

    QString text(Slot slot, const element &e)
    {
        std::string_view raw;
        if (e.get(raw) != simdjson::SUCCESS)
            throw Malformed{};
        if (!m_text[slot].isNull() && raw == m_raw[slot])
            return m_text[slot];
        m_raw[slot] = raw;
        m_text[slot] = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        return m_text[slot];
    }

private:
    // The views point into the parser's document, which outlives the decoding.
    std::array<std::string_view, slotCount> m_raw;
    std::array<QString, slotCount> m_text;
};

// Read in one pass over the object's members: the saved queue may hold thousands. A track that
// lacks a key it needs does not read, misspelt or not: the queue it is in is restored whole.
PersistedPlayQueueTrack readTrack(const object &o, RepeatedTexts &repeated)
{
    PersistedPlayQueueTrack t;
    bool hasID = false, hasTitle = false, hasAlbum = false, hasStream = false;
    for (const simdjson::dom::key_value_pair field : o) {
        const element &v = field.value;
        if (v.is_null())
            continue;
        const std::string_view key = field.key;
        if (key == "id") {
            t.id = asString(v);
            hasID = true;
        } else if (key == "playQueueItemID") {
            t.playQueueItemID = asString(v);
        } else if (key == "ratingKey") {
            t.ratingKey = asString(v);
        } else if (key == "albumRatingKey") {
            t.albumRatingKey = repeated.text(RepeatedTexts::albumRatingKey, v);
        } else if (key == "artistRatingKey") {
            t.artistRatingKey = repeated.text(RepeatedTexts::artistRatingKey, v);
        } else if (key == "durationMilliseconds") {
            t.durationMilliseconds = asInteger(v);
        } else if (key == "title") {
            t.title = asString(v);
            hasTitle = true;
        } else if (key == "trackArtist") {
            t.trackArtist = repeated.text(RepeatedTexts::trackArtist, v);
        } else if (key == "albumArtist") {
            t.albumArtist = repeated.text(RepeatedTexts::albumArtist, v);
        } else if (key == "albumName") {
            t.albumName = repeated.text(RepeatedTexts::albumName, v);
            hasAlbum = true;
        } else if (key == "artworkURL") {
            urlText(v);
            t.artworkURL = repeated.text(RepeatedTexts::artworkURL, v);
        } else if (key == "trackNumber") {
            t.trackNumber = asWideInteger(v);
        } else if (key == "discNumber") {
            t.discNumber = asWideInteger(v);
        } else if (key == "streamURL") {
            t.streamURL = asURL(v);
            hasStream = true;
        }
        // Any other key is a newer version's: ignored.
    }
    if (!hasID || !hasTitle || !hasAlbum || !hasStream)
        throw Malformed{};
    return t;
}

// `damaged` is set when a track was left out.
QList<PersistedPlayQueueTrack> readTracks(const simdjson::dom::array &entries, bool &damaged)
{
    QList<PersistedPlayQueueTrack> tracks;
    tracks.reserve(qsizetype(entries.size()));
    RepeatedTexts repeated;
    for (element entry : entries) {
        // One unreadable entry must not cost the rest of the queue.
        try {
            tracks.append(readTrack(asObject(entry), repeated));
        } catch (const Malformed &) {
            damaged = true;
        }
    }
    return tracks;
}

LastPlayQueueSettings readLastPlayQueue(ObjectRead &o, QStringList &unread)
{
    LastPlayQueueSettings q;
    const auto tracks = o.requiredKey("tracks", asArray);
    q.isShuffleEnabled = o.requiredKey("isShuffleEnabled", asBool).value_or(false);
    q.currentTrackID = o.optionalKey("currentTrackID", asString);
    q.currentQueueIndex = o.optionalKey("currentQueueIndex", asInt);
    bool tracksSkipped = false;
    if (tracks)
        q.tracks = readTracks(*tracks, tracksSkipped);
    if (tracksSkipped)
        unread.append(o.path("tracks"));
    return q;
}

void writeTracks(JsonWriter &w, const SavedTrackList &tracks)
{
    w.key("tracks");
    w.beginArray();
    for (const PersistedPlayQueueTrack &track : tracks)
        writeTrack(w, track);
    w.endArray();
}

void writePaths(JsonWriter &w, const SavedPathList &paths)
{
    w.key("filePaths");
    w.beginArray();
    for (const QString &path : paths)
        w.value(path);
    w.endArray();
}

// A missing group takes its defaults, and so does a malformed one: the other groups stay, and
// the group's name goes to `unread`. A group read with values missing under misspelt keys keeps
// what it read and adds the paths of those values.
template <typename T, typename Read>
T readGroup(const object &root, std::string_view key, T fallback, Read read, QStringList &unread)
{
    const QString group = QString::fromLatin1(key.data(), qsizetype(key.size()));
    const auto value = member(root, key);
    if (!value) {
        unread.append(group);
        return fallback;
    }
    try {
        ObjectRead o(asObject(*value), group);
        QStringList missing;
        T settings = read(o, missing);
        o.finish(missing);
        unread.append(missing);
        return settings;
    } catch (const Malformed &) {
        unread.append(group);
        return fallback;
    }
}

} // namespace

QByteArray AppSettings::encode(QueueLists lists, const QString &listsRevision) const
{
    const bool inDocument = lists == QueueLists::inDocument;
    JsonWriter w(inDocument ? 512 + lastPlayQueue.tracks.size() * 512 : 1024);
    w.beginObject();

    w.key("display");
    w.beginObject();
    w.key("menuBarFormat");
    w.beginObject();
    w.field("firstField", toString(display.menuBarFormat.firstField));
    w.field("secondField", toString(display.menuBarFormat.secondField));
    w.endObject();
    w.key("sectionVisibility");
    w.beginObject();
    w.field("showRecentlyPlayedAlbums", display.sectionVisibility.showRecentlyPlayedAlbums);
    w.field("showRecentlyAddedAlbums", display.sectionVisibility.showRecentlyAddedAlbums);
    w.field("showPlaylists", display.sectionVisibility.showPlaylists);
    w.field("showStations", display.sectionVisibility.showStations);
    w.endObject();
    w.field("themePreference", toString(display.themePreference));
    w.field("panelPosition", toString(display.panelPosition));
    w.endObject();

    w.key("server");
    w.beginObject();
    w.optionalField("selectedServerID", server.selectedServerID);
    w.optionalField("selectedLibraryID", server.selectedLibraryID);
    w.endObject();

    w.key("playback");
    w.beginObject();
    w.field("loudnessLevelingEnabled", playback.loudnessLevelingEnabled);
    w.field("fallbackLoudnessGainDecibels", playback.fallbackLoudnessGainDecibels);
    w.field("listenedThresholdPercentage", playback.listenedThresholdPercentage);
    w.optionalField("selectedAudioOutputDeviceUID", playback.selectedAudioOutputDeviceUID);
    w.endObject();

    w.field("mediaSource", toString(mediaSource));

    w.key("navidromeConfig");
    w.beginObject();
    w.field("name", navidromeConfig.name);
    // Credentials typed into an address never reach the settings file.
    w.field("url", http::withoutUserInfo(navidromeConfig.url));
    w.optionalField("publicUrl",
                    navidromeConfig.publicUrl ? std::optional(http::withoutUserInfo(*navidromeConfig.publicUrl))
                                              : std::nullopt);
    w.field("username", navidromeConfig.username);
    w.endObject();

    w.key("localQueue");
    w.beginObject();
    writePaths(w, inDocument ? localQueue.filePaths : SavedPathList());
    w.optionalField("currentTrackID", localQueue.currentTrackID);
    w.endObject();

    w.key("lastPlayQueue");
    w.beginObject();
    writeTracks(w, inDocument ? lastPlayQueue.tracks : SavedTrackList());
    w.optionalField("currentTrackID", lastPlayQueue.currentTrackID);
    w.optionalField("currentQueueIndex", lastPlayQueue.currentQueueIndex);
    w.field("isShuffleEnabled", lastPlayQueue.isShuffleEnabled);
    if (!inDocument && !listsRevision.isEmpty())
        w.field("listsRevision", listsRevision);
    w.endObject();

    w.endObject();
    return w.take();
}

QByteArray AppSettings::encodeQueueLists(const QString &revision) const
{
    JsonWriter w(512 + lastPlayQueue.tracks.size() * 512);
    w.beginObject();
    if (!revision.isEmpty())
        w.field("revision", revision);
    w.key("lastPlayQueue");
    w.beginObject();
    writeTracks(w, lastPlayQueue.tracks);
    w.optionalField("currentTrackID", lastPlayQueue.currentTrackID);
    w.field("isShuffleEnabled", lastPlayQueue.isShuffleEnabled);
    w.endObject();
    w.key("localQueue");
    w.beginObject();
    writePaths(w, localQueue.filePaths);
    w.optionalField("currentTrackID", localQueue.currentTrackID);
    w.endObject();
    w.endObject();
    return w.take();
}

AppSettings::StoredQueueLists AppSettings::decodeQueueLists(const QByteArray &json)
{
    StoredQueueLists lists;
    simdjson::dom::parser parser;
    element document;
    object root;
    if (json.isEmpty())
        return lists;
    lists.isPresent = true;
    if (parser.parse(json.constData(), size_t(json.size())).get(document) != simdjson::SUCCESS
        || document.get(root) != simdjson::SUCCESS) {
        lists.readInFull = false;
        return lists;
    }
    bool damaged = false;
    QStringList unread;
    ObjectRead r(root, u"lists"_s);
    try {
        lists.revision = r.writtenKey("revision", asString).value_or(QString());
    } catch (const Malformed &) {
        damaged = true;
    }
    try {
        if (auto value = r.requiredKey("lastPlayQueue")) {
            ObjectRead queue(asObject(*value), r.path("lastPlayQueue"));
            const auto tracks = queue.requiredKey("tracks", asArray);
            lists.currentTrackID = queue.optionalKey("currentTrackID", asString);
            lists.isShuffleEnabled = queue.writtenKey("isShuffleEnabled", asBool).value_or(false);
            if (tracks)
                lists.tracks = readTracks(*tracks, damaged);
            queue.finish(unread);
        }
    } catch (const Malformed &) {
        damaged = true;
    }
    try {
        if (auto value = r.requiredKey("localQueue")) {
            ObjectRead local(asObject(*value), r.path("localQueue"));
            if (auto paths = local.requiredKey("filePaths"))
                lists.filePaths = readPaths(asArray(*paths));
            lists.localCurrentTrackID = local.optionalKey("currentTrackID", asString);
            local.finish(unread);
        }
    } catch (const Malformed &) {
        damaged = true;
    }
    try {
        r.finish(unread);
    } catch (const Malformed &) {
        damaged = true;
    }
    lists.readInFull = !damaged && unread.isEmpty();
    return lists;
}

std::optional<AppSettings> AppSettings::decode(const QByteArray &json, QStringList *unread, QString *listsRevision)
{
    if (listsRevision)
        listsRevision->clear();
    QStringList notRead;
    simdjson::dom::parser parser;
    element document;
    if (parser.parse(json.constData(), size_t(json.size())).get(document) != simdjson::SUCCESS)
        return std::nullopt;
    object root;
    if (document.get(root) != simdjson::SUCCESS)
        return std::nullopt;

    const AppSettings defaults;
    AppSettings s;
    s.display = readGroup(root, "display", defaults.display, readDisplay, notRead);
    s.server = readGroup(root, "server", defaults.server, readServer, notRead);
    s.playback = readGroup(root, "playback", defaults.playback, readPlayback, notRead);
    try {
        const auto source = member(root, "mediaSource");
        s.mediaSource = source ? asEnum<ActiveMediaSource>(*source) : ActiveMediaSource::unspecified;
        if (!source)
            notRead.append(u"mediaSource"_s);
    } catch (const Malformed &) {
        s.mediaSource = ActiveMediaSource::unspecified;
        notRead.append(u"mediaSource"_s);
    }
    s.navidromeConfig = readGroup(root, "navidromeConfig", defaults.navidromeConfig, readNavidrome, notRead);
    s.localQueue = readGroup(root, "localQueue", defaults.localQueue, readLocalQueue, notRead);
    std::optional<QString> revision;
    s.lastPlayQueue = readGroup(
        root, "lastPlayQueue", defaults.lastPlayQueue,
        [&](ObjectRead &o, QStringList &missing) {
            revision = o.optionalKey("listsRevision", asString);
            return readLastPlayQueue(o, missing);
        },
        notRead);
    if (listsRevision)
        *listsRevision = revision.value_or(QString());
    if (unread)
        *unread = std::move(notRead);
    return s;
}

void AppSettings::takeValues(const AppSettings &from, const QStringList &paths)
{
    struct Value {
        const char *path;
        void (*take)(AppSettings &to, const AppSettings &source);
    };
#define LUNAVO_VALUE(path, field)                                                                                      \
    {                                                                                                                  \
        path, [](AppSettings &to, const AppSettings &source) { to.field = source.field; }                              \
    }
    static const Value values[] = {
        LUNAVO_VALUE("display", display),
        LUNAVO_VALUE("display.menuBarFormat", display.menuBarFormat),
        LUNAVO_VALUE("display.menuBarFormat.firstField", display.menuBarFormat.firstField),
        LUNAVO_VALUE("display.menuBarFormat.secondField", display.menuBarFormat.secondField),
        LUNAVO_VALUE("display.sectionVisibility", display.sectionVisibility),
        LUNAVO_VALUE("display.sectionVisibility.showRecentlyPlayedAlbums",
                     display.sectionVisibility.showRecentlyPlayedAlbums),
        LUNAVO_VALUE("display.sectionVisibility.showRecentlyAddedAlbums",
                     display.sectionVisibility.showRecentlyAddedAlbums),
        LUNAVO_VALUE("display.sectionVisibility.showPlaylists", display.sectionVisibility.showPlaylists),
        LUNAVO_VALUE("display.sectionVisibility.showStations", display.sectionVisibility.showStations),
        LUNAVO_VALUE("display.themePreference", display.themePreference),
        LUNAVO_VALUE("display.panelPosition", display.panelPosition),
        LUNAVO_VALUE("server", server),
        LUNAVO_VALUE("playback", playback),
        LUNAVO_VALUE("playback.loudnessLevelingEnabled", playback.loudnessLevelingEnabled),
        LUNAVO_VALUE("playback.fallbackLoudnessGainDecibels", playback.fallbackLoudnessGainDecibels),
        LUNAVO_VALUE("playback.listenedThresholdPercentage", playback.listenedThresholdPercentage),
        LUNAVO_VALUE("mediaSource", mediaSource),
        LUNAVO_VALUE("navidromeConfig", navidromeConfig),
        LUNAVO_VALUE("navidromeConfig.name", navidromeConfig.name),
        LUNAVO_VALUE("navidromeConfig.url", navidromeConfig.url),
        LUNAVO_VALUE("navidromeConfig.username", navidromeConfig.username),
        LUNAVO_VALUE("localQueue", localQueue),
        LUNAVO_VALUE("localQueue.filePaths", localQueue.filePaths),
        LUNAVO_VALUE("lastPlayQueue", lastPlayQueue),
        LUNAVO_VALUE("lastPlayQueue.isShuffleEnabled", lastPlayQueue.isShuffleEnabled),
        // The current entry and its place go with the tracks they point into.
        {"lastPlayQueue.tracks",
         [](AppSettings &to, const AppSettings &source) {
             to.lastPlayQueue.tracks = source.lastPlayQueue.tracks;
             to.lastPlayQueue.currentTrackID = source.lastPlayQueue.currentTrackID;
             to.lastPlayQueue.currentQueueIndex = source.lastPlayQueue.currentQueueIndex;
         }},
    };
#undef LUNAVO_VALUE
    for (const QString &path : paths) {
        const auto value = std::find_if(std::begin(values), std::end(values),
                                        [&](const Value &entry) { return path == QLatin1StringView(entry.path); });
        Q_ASSERT(value != std::end(values));
        if (value != std::end(values))
            value->take(*this, from);
    }
}

} // namespace lunavo
