#pragma once

#include "SubsonicClient.h"
#include "core/AppSettings.h"
#include "core/MediaService.h"

namespace lunavo {

// MediaTrack / MediaAlbum / MediaPlaylist / MediaStation built from Subsonic records.
// `client` signs the stream and cover-art URLs.
MediaTrack mediaTrack(const SubsonicTrack &song, const SubsonicClient &client);
MediaAlbum mediaAlbum(const SubsonicAlbum &album, const SubsonicClient &client);
MediaPlaylist mediaPlaylist(const SubsonicPlaylist &playlist);
// Station id "genre-<name>"; its key is the genre name.
MediaStation genreStation(const SubsonicGenre &genre);

// The backend for a Navidrome server. Play queues live on the client, genres stand in for
// stations, the loudness gain is the ReplayGain track gain, and playback reports become
// scrobbles. A new configuration means a new instance: nothing here changes after
// construction.
class NavidromeService final : public MediaService, public StationPlayback, public PlaybackReporting {
    Q_OBJECT
public:
    // The address used for requests: `publicUrl` when it parses as a server URL, else `url`.
    NavidromeService(const NavidromeServerConfig &config, QString password, QNetworkAccessManager *manager,
                     QObject *parent = nullptr);

    // The server address of a configuration, or nothing when it is not an absolute http or
    // https URL or carries "user:password@".
    static std::optional<QUrl> parseServerURL(const QString &text);
    // The check of the sign-in form on the trimmed address it is given: kInvalidServerURLMessage
    // when the text does not parse as a URL or carries "user:password@" (which would put the
    // password into the settings file), nothing when it may be verified and stored.
    static std::optional<QString> serverAddressError(const QString &trimmedAddress);
    static inline const QString kInvalidServerURLMessage = QStringLiteral("Invalid server URL.");
    // Checks the server and the credentials with a ping at the address requests would use;
    // throws the backend's error.
    static QCoro::Task<> verifyConnection(NavidromeServerConfig config, QString password,
                                          QNetworkAccessManager *manager);

    const SubsonicClient &client() const { return m_client; }

    // The first 50 songs of a genre, in server order.
    QCoro::Task<QList<MediaTrack>> fetchGenreTracks(QString genre);

    bool isAuthenticated() const override { return true; }
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::navidrome; }
    SelectionNaming selectionNaming() const override { return SelectionNaming::firstListed; }
    // A stream or cover-art address of this server signed anew by the client.
    QUrl withCurrentCredentials(const QUrl &url) const override;

    QCoro::Task<MediaHomeContent> fetchHomeContent(int limit) override;
    QCoro::Task<QList<MediaTrack>> fetchAlbumTracks(QString albumID) override;
    QCoro::Task<QList<MediaAlbum>> fetchRelatedAlbums(QString albumRatingKey, int limit) override;
    QCoro::Task<QList<MediaTrack>> fetchPlaylistTracks(QString playlistID) override;
    QCoro::Task<MediaSearchResults> searchLibrary(QString query, int limit, CancelToken cancel) override;

    StationPlayback *stations() override { return this; }
    PlaybackReporting *playbackReporting() override { return this; }

    // A genre's songs as a client snapshot.
    QCoro::Task<PlayQueueSnapshot> createStationPlayQueue(QString stationKey) override;
    // The tracks as a client snapshot; refuses an empty list.
    QCoro::Task<PlayQueueSnapshot> createTrackListPlayQueue(QList<MediaTrack> tracks);

    QCoro::Task<std::optional<float>> fetchLoudnessGain(MediaTrack track) override;
    QCoro::Task<> reportPlaybackTimeline(MediaTrack track, std::optional<qint64> playQueueID, PlaybackState state,
                                         qint64 positionMilliseconds, qint64 durationMilliseconds) override;
    QCoro::Task<> markTrackListened(MediaTrack track) override;

private:
    const SubsonicClient m_client;
};

} // namespace lunavo
