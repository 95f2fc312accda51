#pragma once

#include "PlexRecords.h"
#include "SavedList.h"

#include <QByteArray>
#include <QStringList>

namespace lunavo {

enum class MenuBarField { albumArtist, trackArtistWithFallback, trackName, albumName };
enum class AppThemePreference { system, light, dark };
enum class PanelPositionPreference { screenCorner, menuBarItem };
enum class ActiveMediaSource { unspecified, plex, navidrome, local };

// Case-name texts and all cases, in declaration order.
QString toString(MenuBarField value);
QString toString(AppThemePreference value);
QString toString(PanelPositionPreference value);
QString toString(ActiveMediaSource value);
template <typename E>
const QList<E> &allCases();
template <typename E>
std::optional<E> enumFromString(const QString &text);

// The text a status-item field shows for `metadata`.
QString menuBarFieldValue(MenuBarField field, const TrackMetadata &metadata);

struct MenuBarFormat {
    MenuBarField firstField = MenuBarField::trackArtistWithFallback;
    MenuBarField secondField = MenuBarField::trackName;
    bool operator==(const MenuBarFormat &) const = default;
};

struct SectionVisibility {
    bool showRecentlyPlayedAlbums = true;
    bool showRecentlyAddedAlbums = true;
    bool showPlaylists = true;
    bool showStations = true;
    bool operator==(const SectionVisibility &) const = default;
};

struct DisplaySettings {
    MenuBarFormat menuBarFormat;
    SectionVisibility sectionVisibility;
    AppThemePreference themePreference = AppThemePreference::system;
    PanelPositionPreference panelPosition = PanelPositionPreference::screenCorner;
    bool operator==(const DisplaySettings &) const = default;
};

struct ServerSettings {
    std::optional<QString> selectedServerID;
    std::optional<QString> selectedLibraryID;
    bool operator==(const ServerSettings &) const = default;
};

struct PlaybackSettings {
    static constexpr int kMinimumFallbackGain = -10;
    static constexpr int kMaximumFallbackGain = -2;

    bool loudnessLevelingEnabled = false;
    int fallbackLoudnessGainDecibels = -6;
    int listenedThresholdPercentage = 90;
    std::optional<QString> selectedAudioOutputDeviceUID;
    bool operator==(const PlaybackSettings &) const = default;

    // Keeps the threshold within 50...100.
    void setListenedThresholdPercentage(int percentage);
};

struct NavidromeServerConfig {
    QString name;
    QString url;
    std::optional<QString> publicUrl;
    QString username;
    bool operator==(const NavidromeServerConfig &) const = default;

    // Name, URL and user name all non-empty, exactly as stored.
    bool isFilled() const { return !name.isEmpty() && !url.isEmpty() && !username.isEmpty(); }
};

using SavedPathList = SavedList<QStringList>;

struct LocalQueueSettings {
    SavedPathList filePaths;
    std::optional<QString> currentTrackID;
    bool operator==(const LocalQueueSettings &) const = default;
    static LocalQueueSettings defaultValue() { return {}; }
};

// A saved copy of a MediaTrack. Its URLs are kept as their encoded absolute text (cheap
// to write after every queue change) and never carry credentials.
struct PersistedPlayQueueTrack {
    QString id;
    std::optional<QString> playQueueItemID;
    std::optional<QString> ratingKey;
    std::optional<QString> albumRatingKey;
    std::optional<QString> artistRatingKey;
    std::optional<qint64> durationMilliseconds;
    QString title;
    std::optional<QString> trackArtist;
    std::optional<QString> albumArtist;
    QString albumName;
    std::optional<QString> artworkURL;
    std::optional<qint64> trackNumber;
    std::optional<qint64> discNumber;
    QString streamURL;
    bool operator==(const PersistedPlayQueueTrack &) const = default;

    // Copies every field, leaving the credential query items out of both URLs.
    static PersistedPlayQueueTrack fromMediaTrack(const MediaTrack &track);
    // The stored fields as a track (URLs as stored, without credentials).
    MediaTrack mediaTrack() const;
};

using SavedTrackList = SavedList<QList<PersistedPlayQueueTrack>>;

struct LastPlayQueueSettings {
    SavedTrackList tracks;
    std::optional<QString> currentTrackID;
    // The current entry's place in `tracks`: it tells which copy of a track queued more than
    // once was current. Files of older versions have none.
    std::optional<int> currentQueueIndex;
    bool isShuffleEnabled = false;
    bool operator==(const LastPlayQueueSettings &) const = default;
    static LastPlayQueueSettings defaultValue() { return {}; }
};

struct AppSettings {
    DisplaySettings display;
    ServerSettings server;
    PlaybackSettings playback;
    ActiveMediaSource mediaSource = ActiveMediaSource::unspecified;
    NavidromeServerConfig navidromeConfig;
    LocalQueueSettings localQueue;
    LastPlayQueueSettings lastPlayQueue;
    bool operator==(const AppSettings &) const = default;

    static AppSettings defaultValue() { return {}; }

    const std::optional<QString> &selectedAudioOutputDeviceUID() const { return playback.selectedAudioOutputDeviceUID; }
    void setSelectedAudioOutputDeviceUID(std::optional<QString> uid)
    {
        playback.selectedAudioOutputDeviceUID = std::move(uid);
    }

    // Where the saved queue's two long lists (its tracks and the older path list) go: into the
    // document, or into a document of their own. A settings profile keeps them apart, so that
    // its other changes (the current track above all) do not write them again; its document
    // then holds both lists empty.
    enum class QueueLists { inDocument, apart };
    // Kept apart, the document names the revision of the lists it goes with (when given).
    QByteArray encode(QueueLists lists = QueueLists::inDocument, const QString &listsRevision = {}) const;
    // The lists' own document, `{"revision":...,"lastPlayQueue":{"tracks":[...],"currentTrackID":...,
    // "isShuffleEnabled":...},"localQueue":{"filePaths":[...],"currentTrackID":...}}`: the current
    // tracks and the shuffle flag saved with the lists, so that lists and current track that were
    // saved together can be told from a pair that was not.
    QByteArray encodeQueueLists(const QString &revision = {}) const;
    struct StoredQueueLists {
        QList<PersistedPlayQueueTrack> tracks;
        QStringList filePaths;
        // Saved with the lists (none in lists an older version wrote).
        QString revision;
        std::optional<QString> currentTrackID;
        bool isShuffleEnabled = false;
        std::optional<QString> localCurrentTrackID;
        // The document was there (not empty).
        bool isPresent = false;
        // False when anything of a non-empty document did not read, a value under a misspelt key
        // included (keys of a newer version are ignored).
        bool readInFull = true;
    };
    // Lenient like decode(): a track or path that does not read is left out; a document that
    // does not read at all gives empty lists.
    static StoredQueueLists decodeQueueLists(const QByteArray &json);
    // Lenient: a missing group takes its defaults, a malformed group falls back to its own
    // defaults while the other groups are kept, and a saved track that does not decode is
    // skipped. Keys the reader does not know are ignored (a newer version wrote them), except
    // where a key the writer always writes is missing from the same object: that is the key
    // misspelt, and only its value goes unread, the rest of the object reads as it stands.
    // Fails only when the document is not a JSON object. `unread`, when given, receives the
    // dotted paths of what took defaults for want of a stored value: a group missing, null or
    // malformed ("display"), a value under a misspelt key ("display.themePreference"), the saved
    // tracks when one was skipped ("lastPlayQueue.tracks"). encode() writes them all, so any of
    // them marks a damaged document. `listsRevision` receives the revision of the lists kept
    // apart that the document names (empty when it names none).
    static std::optional<AppSettings> decode(const QByteArray &json, QStringList *unread = nullptr,
                                             QString *listsRevision = nullptr);

    // Replaces the values at the given paths (as decode() names them) with those of `from`;
    // the saved tracks come with their current entry.
    void takeValues(const AppSettings &from, const QStringList &paths);
};

} // namespace lunavo
