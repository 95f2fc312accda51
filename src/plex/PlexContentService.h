#pragma once

#include "PlexModels.h"
#include "PlexNetworkClient.h"
#include "core/PlexRecords.h"

#include <QJsonObject>
#include <QList>
#include <optional>

namespace lunavo {

// Content requests of one Plex server and the readers of their answers. A plain value.
class PlexContentService {
public:
    struct PlexArtistSearchResult {
        QString id;
        bool operator==(const PlexArtistSearchResult &) const = default;
    };

    explicit PlexContentService(PlexNetworkClient client) : m_client(std::move(client)) {}
    const PlexNetworkClient &client() const { return m_client; }

    // Track lists: read typed; an answer without a typed "Metadata" list is read untyped.
    static QList<PlexTrack> parseTracks(const QByteArray &data, const PlexServer &server,
                                        const std::optional<QString> &token);
    static std::optional<PlexTrack> track(const PlexTrackItem &item, const PlexServer &server,
                                          const std::optional<QString> &token);
    // The tracks of a play-queue container, in server order and not de-duplicated: each
    // entry's id is its play-queue item id when it has one.
    static QList<PlexTrack> parsePlayQueueTracks(const QJsonObject &container, const PlexServer &server,
                                                 const std::optional<QString> &token);
    static QList<PlexAlbum> parseAlbums(const QByteArray &data, const PlexServer &server,
                                        const std::optional<QString> &token);
    static QList<PlexPlaylist> parsePlaylists(const QByteArray &data);
    static QList<PlexStation> parseStations(const QByteArray &data);
    static QList<PlexArtistSearchResult> parseArtists(const QByteArray &data);

private:
    PlexNetworkClient m_client;
};

} // namespace lunavo
