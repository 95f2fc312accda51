#include "AppSettings.h"

#include "Http.h"
#include "JsonWriter.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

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
    PersistedPlayQueueTrack p{t.id,          t.playQueueItemID, t.ratingKey,   t.albumRatingKey, t.artistRatingKey,
                              t.durationMilliseconds, t.title, t.trackArtist, t.albumArtist,    t.albumName,
                              std::nullopt,  t.trackNumber,     t.discNumber,
                              http::strippingCredentials(t.streamURL.toString(QUrl::FullyEncoded))};
    if (t.artworkURL)
        p.artworkURL = http::strippingCredentials(t.artworkURL->toString(QUrl::FullyEncoded));
    return p;
}

MediaTrack PersistedPlayQueueTrack::mediaTrack() const
{
    MediaTrack t{id,           playQueueItemID, ratingKey,  albumRatingKey, artistRatingKey,
                 durationMilliseconds, title,   trackArtist, albumArtist,  albumName,
                 std::nullopt, trackNumber,     discNumber, QUrl(streamURL, QUrl::StrictMode)};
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

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// A group or track that cannot be read; caught where the Part's leniency applies.
struct Malformed {};

// The keys asked for while one is kept, each by where it stands in the parsed document (every
// key there is a text of its own). A key of an object read that no reader asked for is one the
// decoder does not know (a misspelt one above all), and what the object held under it is lost:
// the keys a group knows are those its reader reads, listed nowhere else.
class AskedKeys {
public:
    AskedKeys() : m_outer(std::exchange(s_current, this)) {}
    ~AskedKeys() { s_current = m_outer; }
    AskedKeys(const AskedKeys &) = delete;
    AskedKeys &operator=(const AskedKeys &) = delete;

    static void note(std::string_view key)
    {
        if (s_current)
            s_current->m_asked.push_back(key.data());
    }
    // Whether every key of `o`, and of the objects held in it, was asked for. Arrays of entries
    // (the saved tracks) are checked by their own reader.
    bool allAsked(const object &o) const
    {
        for (const simdjson::dom::key_value_pair field : o) {
            if (std::find(m_asked.begin(), m_asked.end(), field.key.data()) == m_asked.end())
                return false;
            object nested;
            if (field.value.get(nested) == simdjson::SUCCESS && !allAsked(nested))
                return false;
        }
        return true;
    }

private:
    static thread_local AskedKeys *s_current;
    AskedKeys *m_outer;
    std::vector<const char *> m_asked;
};
thread_local AskedKeys *AskedKeys::s_current = nullptr;

std::optional<element> member(const object &o, std::string_view key)
{
    for (const simdjson::dom::key_value_pair field : o) {
        if (field.key != key)
            continue;
        AskedKeys::note(field.key);
        if (field.value.is_null())
            return std::nullopt;
        return field.value;
    }
    return std::nullopt;
}

element required(const object &o, std::string_view key)
{
    if (auto value = member(o, key))
        return *value;
    throw Malformed{};
}

object asObject(const element &e)
{
    object o;
    if (e.get(o) != simdjson::SUCCESS)
        throw Malformed{};
    return o;
}

QString asString(const element &e)
{
    std::string_view text;
    if (e.get(text) != simdjson::SUCCESS)
        throw Malformed{};
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool asBool(const element &e)
{
    bool flag = false;
    if (e.get(flag) != simdjson::SUCCESS)
        throw Malformed{};
    return flag;
}

// Whole numbers only, within the 53 bits a JSON number holds exactly.
qint64 asInteger(const element &e)
{
    constexpr qint64 kLimit = qint64(1) << 53;
    switch (e.type()) {
    case element_type::INT64: {
        const qint64 v = qint64(e.get_int64().value_unsafe());
        if (v >= -kLimit && v <= kLimit)
            return v;
        break;
    }
    case element_type::UINT64: {
        const quint64 v = e.get_uint64().value_unsafe();
        if (v <= quint64(kLimit))
            return qint64(v);
        break;
    }
    case element_type::DOUBLE: {
        const double d = e.get_double().value_unsafe();
        if (d >= -double(kLimit) && d <= double(kLimit) && double(qint64(d)) == d)
            return qint64(d);
        break;
    }
    default:
        break;
    }
    throw Malformed{};
}

// Track and disc numbers: any whole number of 64 bits, as the server sent it.
qint64 asWideInteger(const element &e)
{
    if (e.type() == element_type::INT64)
        return qint64(e.get_int64().value_unsafe());
    return asInteger(e);
}

int asInt(const element &e)
{
    const qint64 v = asInteger(e);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw Malformed{};
    return int(v);
}

// The text of an absolute URL, or Malformed.
std::string_view urlText(const element &e)
{
    std::string_view text;
    if (e.get(text) != simdjson::SUCCESS || !http::isAbsoluteURLText(text))
        throw Malformed{};
    return text;
}

QString asURL(const element &e)
{
    const std::string_view text = urlText(e);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

template <typename E>
E asEnum(const element &e)
{
    if (auto value = enumFromString<E>(asString(e)))
        return *value;
    throw Malformed{};
}

template <typename Convert>
auto optionalMember(const object &o, std::string_view key, Convert convert) -> std::optional<decltype(convert(element()))>
{
    if (auto value = member(o, key))
        return convert(*value);
    return std::nullopt;
}

DisplaySettings readDisplay(const object &o)
{
    DisplaySettings d;
    if (auto format = member(o, "menuBarFormat")) {
        const object f = asObject(*format);
        d.menuBarFormat.firstField = asEnum<MenuBarField>(required(f, "firstField"));
        d.menuBarFormat.secondField = asEnum<MenuBarField>(required(f, "secondField"));
    }
    if (auto sections = member(o, "sectionVisibility")) {
        const object v = asObject(*sections);
        d.sectionVisibility.showRecentlyPlayedAlbums = asBool(required(v, "showRecentlyPlayedAlbums"));
        d.sectionVisibility.showRecentlyAddedAlbums = asBool(required(v, "showRecentlyAddedAlbums"));
        d.sectionVisibility.showPlaylists = asBool(required(v, "showPlaylists"));
        d.sectionVisibility.showStations = optionalMember(v, "showStations", asBool).value_or(true);
    }
    d.themePreference = optionalMember(o, "themePreference", asEnum<AppThemePreference>).value_or(AppThemePreference::system);
    d.panelPosition =
        optionalMember(o, "panelPosition", asEnum<PanelPositionPreference>).value_or(PanelPositionPreference::screenCorner);
    return d;
}

ServerSettings readServer(const object &o)
{
    return ServerSettings{optionalMember(o, "selectedServerID", asString), optionalMember(o, "selectedLibraryID", asString)};
}

PlaybackSettings readPlayback(const object &o)
{
    PlaybackSettings p;
    p.loudnessLevelingEnabled = optionalMember(o, "loudnessLevelingEnabled", asBool).value_or(false);
    const qint64 gain = optionalMember(o, "fallbackLoudnessGainDecibels", asInteger).value_or(-6);
    p.fallbackLoudnessGainDecibels =
        int(std::clamp<qint64>(gain, PlaybackSettings::kMinimumFallbackGain, PlaybackSettings::kMaximumFallbackGain));
    p.listenedThresholdPercentage = optionalMember(o, "listenedThresholdPercentage", asInt).value_or(90);
    p.selectedAudioOutputDeviceUID = optionalMember(o, "selectedAudioOutputDeviceUID", asString);
    return p;
}

NavidromeServerConfig readNavidrome(const object &o)
{
    return NavidromeServerConfig{asString(required(o, "name")), asString(required(o, "url")),
                                 optionalMember(o, "publicUrl", asString), asString(required(o, "username"))};
}

simdjson::dom::array asArray(const element &e)
{
    simdjson::dom::array a;
    if (e.get(a) != simdjson::SUCCESS)
        throw Malformed{};
    return a;
}

QStringList readPaths(const simdjson::dom::array &paths)
{
    QStringList list;
    list.reserve(qsizetype(paths.size()));
    for (element path : paths)
        list.append(asString(path));
    return list;
}

LocalQueueSettings readLocalQueue(const object &o)
{
    LocalQueueSettings q;
    q.filePaths = readPaths(asArray(required(o, "filePaths")));
    q.currentTrackID = optionalMember(o, "currentTrackID", asString);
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

// Read in one pass over the object's members: the saved queue may hold thousands.
PersistedPlayQueueTrack readTrack(const object &o, RepeatedTexts &repeated, bool &damaged)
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
        } else {
            damaged = true;
        }
    }
    if (!hasID || !hasTitle || !hasAlbum || !hasStream)
        throw Malformed{};
    return t;
}

// `damaged` is set when a track was left out or lost a value under a key it does not know.
QList<PersistedPlayQueueTrack> readTracks(const simdjson::dom::array &entries, bool &damaged)
{
    QList<PersistedPlayQueueTrack> tracks;
    tracks.reserve(qsizetype(entries.size()));
    RepeatedTexts repeated;
    for (element entry : entries) {
        // One unreadable entry must not cost the rest of the queue.
        try {
            tracks.append(readTrack(asObject(entry), repeated, damaged));
        } catch (const Malformed &) {
            damaged = true;
        }
    }
    return tracks;
}

LastPlayQueueSettings readLastPlayQueue(const object &o, bool &tracksSkipped)
{
    LastPlayQueueSettings q;
    const simdjson::dom::array tracks = asArray(required(o, "tracks"));
    q.isShuffleEnabled = asBool(required(o, "isShuffleEnabled"));
    q.currentTrackID = optionalMember(o, "currentTrackID", asString);
    q.currentQueueIndex = optionalMember(o, "currentQueueIndex", asInt);
    q.tracks = readTracks(tracks, tracksSkipped);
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

// A missing group takes its defaults, and so does a malformed one: the other groups stay. A
// group holding a key its reader does not ask for keeps what it read but counts as not read.
template <typename T, typename Read>
T readGroup(const object &root, std::string_view key, T fallback, Read read, unsigned group, unsigned &unread)
{
    const auto value = member(root, key);
    if (!value) {
        unread |= group;
        return fallback;
    }
    try {
        const object o = asObject(*value);
        const AskedKeys asked;
        T settings = read(o);
        if (!asked.allAsked(o))
            unread |= group;
        return settings;
    } catch (const Malformed &) {
        unread |= group;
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
    w.optionalField("publicUrl", navidromeConfig.publicUrl ? std::optional(http::withoutUserInfo(*navidromeConfig.publicUrl))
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
    const AskedKeys asked;
    bool damaged = false;
    try {
        lists.revision = optionalMember(root, "revision", asString).value_or(QString());
    } catch (const Malformed &) {
        damaged = true;
    }
    try {
        const object queue = asObject(required(root, "lastPlayQueue"));
        lists.tracks = readTracks(asArray(required(queue, "tracks")), damaged);
        lists.currentTrackID = optionalMember(queue, "currentTrackID", asString);
        lists.isShuffleEnabled = optionalMember(queue, "isShuffleEnabled", asBool).value_or(false);
    } catch (const Malformed &) {
        damaged = true;
    }
    try {
        const object local = asObject(required(root, "localQueue"));
        lists.filePaths = readPaths(asArray(required(local, "filePaths")));
        lists.localCurrentTrackID = optionalMember(local, "currentTrackID", asString);
    } catch (const Malformed &) {
        damaged = true;
    }
    lists.readInFull = !damaged && asked.allAsked(root);
    return lists;
}

std::optional<AppSettings> AppSettings::decode(const QByteArray &json, unsigned *unreadGroups, QString *listsRevision)
{
    if (listsRevision)
        listsRevision->clear();
    unsigned unread = 0;
    if (unreadGroups)
        *unreadGroups = 0;
    simdjson::dom::parser parser;
    element document;
    if (parser.parse(json.constData(), size_t(json.size())).get(document) != simdjson::SUCCESS)
        return std::nullopt;
    object root;
    if (document.get(root) != simdjson::SUCCESS)
        return std::nullopt;

    const AppSettings defaults;
    AppSettings s;
    s.display = readGroup(root, "display", defaults.display, readDisplay, DisplayGroup, unread);
    s.server = readGroup(root, "server", defaults.server, readServer, ServerGroup, unread);
    s.playback = readGroup(root, "playback", defaults.playback, readPlayback, PlaybackGroup, unread);
    try {
        const auto source = optionalMember(root, "mediaSource", asEnum<ActiveMediaSource>);
        s.mediaSource = source.value_or(ActiveMediaSource::unspecified);
        if (!source)
            unread |= MediaSourceGroup;
    } catch (const Malformed &) {
        s.mediaSource = ActiveMediaSource::unspecified;
        unread |= MediaSourceGroup;
    }
    s.navidromeConfig = readGroup(root, "navidromeConfig", defaults.navidromeConfig, readNavidrome, NavidromeGroup, unread);
    s.localQueue = readGroup(root, "localQueue", defaults.localQueue, readLocalQueue, LocalQueueGroup, unread);
    bool tracksSkipped = false;
    std::optional<QString> revision;
    s.lastPlayQueue = readGroup(
        root, "lastPlayQueue", defaults.lastPlayQueue,
        [&](const object &o) {
            revision = optionalMember(o, "listsRevision", asString);
            return readLastPlayQueue(o, tracksSkipped);
        },
        LastPlayQueueGroup, unread);
    if (listsRevision)
        *listsRevision = revision.value_or(QString());
    if (tracksSkipped)
        unread |= LastPlayQueueGroup;
    if (unreadGroups)
        *unreadGroups = unread;
    return s;
}

void AppSettings::takeGroups(const AppSettings &from, unsigned groups)
{
    if (groups & DisplayGroup)
        display = from.display;
    if (groups & ServerGroup)
        server = from.server;
    if (groups & PlaybackGroup)
        playback = from.playback;
    if (groups & MediaSourceGroup)
        mediaSource = from.mediaSource;
    if (groups & NavidromeGroup)
        navidromeConfig = from.navidromeConfig;
    if (groups & LocalQueueGroup)
        localQueue = from.localQueue;
    if (groups & LastPlayQueueGroup)
        lastPlayQueue = from.lastPlayQueue;
}

} // namespace lunavo
