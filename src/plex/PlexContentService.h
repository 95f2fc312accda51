#pragma once

#include "PlexModels.h"
#include "core/CancelToken.h"

#include <QCoroTask>
#include "PlexNetworkClient.h"
#include "core/PlexRecords.h"

#include <QJsonObject>
#include <QList>
#include <optional>

namespace lunavo {

// The four lists of a Plex library's home page.
struct PlexHomeContent {
    QList<PlexAlbum> recentlyPlayedAlbums;
    QList<PlexAlbum> recentlyAddedAlbums;
    QList<PlexPlaylist> playlists;
    QList<PlexStation> stations;

    MediaHomeContent mediaHomeContent() const;
};

// Content requests of one Plex server and the readers of their answers. A plain value.
class PlexContentService {
public:
    struct PlexArtistSearchResult {
        QString id;
        bool operator==(const PlexArtistSearchResult &) const = default;
    };

    static constexpr int kPlaylistTrackLimit = 200;

    explicit PlexContentService(PlexNetworkClient client) : m_client(std::move(client)) {}
    const PlexNetworkClient &client() const { return m_client; }

    // The token of every request to `server`: its own access token, else the account's.
    static QString requestToken(const PlexServer &server, const QString &userToken)
    {
        return server.accessToken.value_or(userToken);
    }

    // Recently played and added albums, playlists and stations, asked for at once. A failure
    // of the first three fails the call (the first in that order wins); the stations are
    // empty when theirs fails.
    QCoro::Task<PlexHomeContent> fetchHomeContent(PlexServer server, PlexMusicLibrary library, QString userToken,
                                                  int limit, CancelToken cancel = CancelToken()) const;

    QCoro::Task<QList<PlexAlbum>> fetchArtistAlbums(PlexServer server, QString artistID, QString userToken,
                                                    CancelToken cancel = CancelToken()) const;
    // Never empty: no playable track throws PlexAPIError(noTracksInLibrary).
    QCoro::Task<QList<PlexTrack>> fetchAlbumTracks(PlexServer server, PlexAlbum album, QString userToken,
                                                   CancelToken cancel = CancelToken()) const;
    // The first 200 items; never empty.
    QCoro::Task<QList<PlexTrack>> fetchPlaylistTracks(PlexServer server, PlexPlaylist playlist, QString userToken,
                                                      CancelToken cancel = CancelToken()) const;
    // Albums of the related hubs, without the seed album, at most `limit`.
    QCoro::Task<QList<PlexAlbum>> fetchRelatedAlbums(PlexServer server, QString albumRatingKey, QString userToken,
                                                     int limit, CancelToken cancel = CancelToken()) const;
    // Tracks, albums and artists searched at once; the artists' albums join the albums and,
    // while there are fewer than `limit` tracks, their tracks join the tracks.
    QCoro::Task<MediaSearchResults> searchLibrary(PlexServer server, PlexMusicLibrary library, QString userToken,
                                                  QString query, int limit, CancelToken cancel = CancelToken()) const;
    // The first station in the item's metadata, or none.
    QCoro::Task<std::optional<PlexStation>> fetchMetadataStation(PlexServer server, QString ratingKey,
                                                                 QString userToken,
                                                                 CancelToken cancel = CancelToken()) const;

    // The readers of the answers. Each takes the body by value: hand it over with std::move,
    // so it is parsed in place. Not JSON throws PlexDecodingError(dataCorrupted); the
    // untyped readers throw PlexAPIError(unsupportedResponseFormat) for an answer that is
    // not an object. Safe to call on any thread.

    // Track lists: read typed; an answer without a typed "Metadata" list is read untyped.
    static QList<PlexTrack> parseTracks(QByteArray data, const PlexServer &server, const std::optional<QString> &token);
    static std::optional<PlexTrack> track(const PlexTrackItem &item, const PlexServer &server,
                                          const std::optional<QString> &token);
    // The tracks of a play-queue answer, in server order and not de-duplicated: each entry's
    // id is its play-queue item id when it has one.
    static QList<PlexTrack> parsePlayQueueTracks(QByteArray data, const PlexServer &server,
                                                 const std::optional<QString> &token);
    static QList<PlexAlbum> parseAlbums(QByteArray data, const PlexServer &server, const std::optional<QString> &token);
    // The albums of a related-hubs answer, at any depth.
    static QList<PlexAlbum> parseRelatedAlbums(QByteArray data, const PlexServer &server,
                                               const std::optional<QString> &token);
    static QList<PlexPlaylist> parsePlaylists(QByteArray data);
    static QList<PlexStation> parseStations(QByteArray data);
    // The first station of a metadata answer.
    static std::optional<PlexStation> parseMetadataStation(QByteArray data);
    static QList<PlexArtistSearchResult> parseArtists(QByteArray data);

private:
    PlexNetworkClient m_client;
};

} // namespace lunavo
