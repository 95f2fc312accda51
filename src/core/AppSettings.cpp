#include "AppSettings.h"

#include "Http.h"
#include "JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace lunavo {

using namespace json;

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
                              std::nullopt,  t.trackNumber,     t.discNumber,  http::strippingCredentials(t.streamURL)};
    if (t.artworkURL)
        p.artworkURL = http::strippingCredentials(*t.artworkURL);
    return p;
}

MediaTrack PersistedPlayQueueTrack::mediaTrack() const
{
    return MediaTrack{id,          playQueueItemID, ratingKey,  albumRatingKey, artistRatingKey,
                      durationMilliseconds, title, trackArtist, albumArtist, albumName,
                      artworkURL,  trackNumber,     discNumber, streamURL};
}

namespace {

template <typename E>
E requiredEnum(const QJsonObject &o, QLatin1StringView key)
{
    if (auto value = enumFromString<E>(requiredString(o, key)))
        return *value;
    throw JsonFieldError("unknown case");
}

template <typename E>
E optionalEnum(const QJsonObject &o, QLatin1StringView key, E fallback)
{
    if (isMissing(o, key))
        return fallback;
    return requiredEnum<E>(o, key);
}

// --- encoding

QJsonObject encodeTrack(const PersistedPlayQueueTrack &t)
{
    QJsonObject o;
    o.insert("id"_L1, t.id);
    putOptional(o, "playQueueItemID"_L1, t.playQueueItemID);
    putOptional(o, "ratingKey"_L1, t.ratingKey);
    putOptional(o, "albumRatingKey"_L1, t.albumRatingKey);
    putOptional(o, "artistRatingKey"_L1, t.artistRatingKey);
    putOptional(o, "durationMilliseconds"_L1, t.durationMilliseconds);
    o.insert("title"_L1, t.title);
    putOptional(o, "trackArtist"_L1, t.trackArtist);
    putOptional(o, "albumArtist"_L1, t.albumArtist);
    o.insert("albumName"_L1, t.albumName);
    if (t.artworkURL)
        o.insert("artworkURL"_L1, http::strippingCredentials(*t.artworkURL).toString(QUrl::FullyEncoded));
    putOptional(o, "trackNumber"_L1, t.trackNumber);
    putOptional(o, "discNumber"_L1, t.discNumber);
    o.insert("streamURL"_L1, http::strippingCredentials(t.streamURL).toString(QUrl::FullyEncoded));
    return o;
}

// --- decoding, one group at a time

DisplaySettings decodeDisplay(const QJsonObject &o)
{
    DisplaySettings d;
    if (!isMissing(o, "menuBarFormat"_L1)) {
        const QJsonObject f = objectStrict(o.value("menuBarFormat"_L1));
        d.menuBarFormat.firstField = requiredEnum<MenuBarField>(f, "firstField"_L1);
        d.menuBarFormat.secondField = requiredEnum<MenuBarField>(f, "secondField"_L1);
    }
    if (!isMissing(o, "sectionVisibility"_L1)) {
        const QJsonObject v = objectStrict(o.value("sectionVisibility"_L1));
        d.sectionVisibility.showRecentlyPlayedAlbums = requiredBool(v, "showRecentlyPlayedAlbums"_L1);
        d.sectionVisibility.showRecentlyAddedAlbums = requiredBool(v, "showRecentlyAddedAlbums"_L1);
        d.sectionVisibility.showPlaylists = requiredBool(v, "showPlaylists"_L1);
        d.sectionVisibility.showStations = optionalBool(v, "showStations"_L1).value_or(true);
    }
    d.themePreference = optionalEnum(o, "themePreference"_L1, AppThemePreference::system);
    d.panelPosition = optionalEnum(o, "panelPosition"_L1, PanelPositionPreference::screenCorner);
    return d;
}

ServerSettings decodeServer(const QJsonObject &o)
{
    return ServerSettings{optionalString(o, "selectedServerID"_L1), optionalString(o, "selectedLibraryID"_L1)};
}

PlaybackSettings decodePlayback(const QJsonObject &o)
{
    PlaybackSettings p;
    p.loudnessLevelingEnabled = optionalBool(o, "loudnessLevelingEnabled"_L1).value_or(false);
    const qint64 gain = isMissing(o, "fallbackLoudnessGainDecibels"_L1)
                            ? -6
                            : toIntegerStrict(o.value("fallbackLoudnessGainDecibels"_L1));
    p.fallbackLoudnessGainDecibels =
        int(std::clamp<qint64>(gain, PlaybackSettings::kMinimumFallbackGain, PlaybackSettings::kMaximumFallbackGain));
    p.listenedThresholdPercentage = optionalInt(o, "listenedThresholdPercentage"_L1).value_or(90);
    p.selectedAudioOutputDeviceUID = optionalString(o, "selectedAudioOutputDeviceUID"_L1);
    return p;
}

NavidromeServerConfig decodeNavidrome(const QJsonObject &o)
{
    return NavidromeServerConfig{requiredString(o, "name"_L1), requiredString(o, "url"_L1),
                                 optionalString(o, "publicUrl"_L1), requiredString(o, "username"_L1)};
}

LocalQueueSettings decodeLocalQueue(const QJsonObject &o)
{
    LocalQueueSettings q;
    const QJsonValue paths = requiredValue(o, "filePaths"_L1);
    if (!paths.isArray())
        throw JsonFieldError("not an array");
    for (const QJsonValue &path : paths.toArray())
        q.filePaths.append(toStringStrict(path));
    q.currentTrackID = optionalString(o, "currentTrackID"_L1);
    return q;
}

PersistedPlayQueueTrack decodeTrack(const QJsonObject &o)
{
    PersistedPlayQueueTrack t;
    t.id = requiredString(o, "id"_L1);
    t.playQueueItemID = optionalString(o, "playQueueItemID"_L1);
    t.ratingKey = optionalString(o, "ratingKey"_L1);
    t.albumRatingKey = optionalString(o, "albumRatingKey"_L1);
    t.artistRatingKey = optionalString(o, "artistRatingKey"_L1);
    t.durationMilliseconds = optionalInteger(o, "durationMilliseconds"_L1);
    t.title = requiredString(o, "title"_L1);
    t.trackArtist = optionalString(o, "trackArtist"_L1);
    t.albumArtist = optionalString(o, "albumArtist"_L1);
    t.albumName = requiredString(o, "albumName"_L1);
    t.artworkURL = optionalUrl(o, "artworkURL"_L1);
    t.trackNumber = optionalInt(o, "trackNumber"_L1);
    t.discNumber = optionalInt(o, "discNumber"_L1);
    t.streamURL = requiredUrl(o, "streamURL"_L1);
    return t;
}

LastPlayQueueSettings decodeLastPlayQueue(const QJsonObject &o)
{
    LastPlayQueueSettings q;
    const QJsonValue tracks = requiredValue(o, "tracks"_L1);
    if (!tracks.isArray())
        throw JsonFieldError("not an array");
    q.isShuffleEnabled = requiredBool(o, "isShuffleEnabled"_L1);
    q.currentTrackID = optionalString(o, "currentTrackID"_L1);
    const QJsonArray array = tracks.toArray();
    q.tracks.reserve(array.size());
    for (const QJsonValue &entry : array) {
        // One unreadable entry must not cost the rest of the queue.
        try {
            q.tracks.append(decodeTrack(objectStrict(entry)));
        } catch (const JsonFieldError &) {
        }
    }
    return q;
}

// A group that is missing takes its defaults; one that is malformed takes them too.
template <typename T, typename Decode>
T decodeGroup(const QJsonObject &root, QLatin1StringView key, T fallback, Decode decode)
{
    if (isMissing(root, key))
        return fallback;
    try {
        return decode(objectStrict(root.value(key)));
    } catch (const JsonFieldError &) {
        return fallback;
    }
}

} // namespace

QJsonObject AppSettings::toJson() const
{
    QJsonObject menuBar{{"firstField"_L1, toString(display.menuBarFormat.firstField)},
                        {"secondField"_L1, toString(display.menuBarFormat.secondField)}};
    QJsonObject sections{{"showRecentlyPlayedAlbums"_L1, display.sectionVisibility.showRecentlyPlayedAlbums},
                         {"showRecentlyAddedAlbums"_L1, display.sectionVisibility.showRecentlyAddedAlbums},
                         {"showPlaylists"_L1, display.sectionVisibility.showPlaylists},
                         {"showStations"_L1, display.sectionVisibility.showStations}};
    QJsonObject displayObject{{"menuBarFormat"_L1, menuBar},
                              {"sectionVisibility"_L1, sections},
                              {"themePreference"_L1, toString(display.themePreference)},
                              {"panelPosition"_L1, toString(display.panelPosition)}};

    QJsonObject serverObject;
    putOptional(serverObject, "selectedServerID"_L1, server.selectedServerID);
    putOptional(serverObject, "selectedLibraryID"_L1, server.selectedLibraryID);

    QJsonObject playbackObject{{"loudnessLevelingEnabled"_L1, playback.loudnessLevelingEnabled},
                               {"fallbackLoudnessGainDecibels"_L1, playback.fallbackLoudnessGainDecibels},
                               {"listenedThresholdPercentage"_L1, playback.listenedThresholdPercentage}};
    putOptional(playbackObject, "selectedAudioOutputDeviceUID"_L1, playback.selectedAudioOutputDeviceUID);

    QJsonObject navidromeObject{{"name"_L1, navidromeConfig.name},
                                {"url"_L1, navidromeConfig.url},
                                {"username"_L1, navidromeConfig.username}};
    putOptional(navidromeObject, "publicUrl"_L1, navidromeConfig.publicUrl);

    QJsonObject localObject{{"filePaths"_L1, QJsonArray::fromStringList(localQueue.filePaths)}};
    putOptional(localObject, "currentTrackID"_L1, localQueue.currentTrackID);

    QJsonArray tracks;
    for (const PersistedPlayQueueTrack &track : lastPlayQueue.tracks)
        tracks.append(encodeTrack(track));
    QJsonObject lastQueueObject{{"tracks"_L1, tracks}, {"isShuffleEnabled"_L1, lastPlayQueue.isShuffleEnabled}};
    putOptional(lastQueueObject, "currentTrackID"_L1, lastPlayQueue.currentTrackID);

    return QJsonObject{{"display"_L1, displayObject},
                       {"server"_L1, serverObject},
                       {"playback"_L1, playbackObject},
                       {"mediaSource"_L1, toString(mediaSource)},
                       {"navidromeConfig"_L1, navidromeObject},
                       {"localQueue"_L1, localObject},
                       {"lastPlayQueue"_L1, lastQueueObject}};
}

QByteArray AppSettings::encode() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Compact); }

std::optional<AppSettings> AppSettings::fromJson(const QJsonObject &root)
{
    const AppSettings defaults;
    AppSettings s;
    s.display = decodeGroup(root, "display"_L1, defaults.display, decodeDisplay);
    s.server = decodeGroup(root, "server"_L1, defaults.server, decodeServer);
    s.playback = decodeGroup(root, "playback"_L1, defaults.playback, decodePlayback);
    try {
        s.mediaSource = optionalEnum(root, "mediaSource"_L1, ActiveMediaSource::unspecified);
    } catch (const JsonFieldError &) {
        s.mediaSource = ActiveMediaSource::unspecified;
    }
    s.navidromeConfig = decodeGroup(root, "navidromeConfig"_L1, defaults.navidromeConfig, decodeNavidrome);
    s.localQueue = decodeGroup(root, "localQueue"_L1, defaults.localQueue, decodeLocalQueue);
    s.lastPlayQueue = decodeGroup(root, "lastPlayQueue"_L1, defaults.lastPlayQueue, decodeLastPlayQueue);
    return s;
}

std::optional<AppSettings> AppSettings::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

} // namespace lunavo
