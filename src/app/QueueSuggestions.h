#pragma once

#include "core/CancelToken.h"
#include "core/PlexRecords.h"
#include "core/Records.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>

namespace lunavo {

class MediaService;
class ServerLibraryHome;

// The suggestions under the queue: the albums related to the playing track's album, and the
// station recommendations seeded by the first artists and albums of the queue. Each lookup
// runs on its own and publishes only while it is the newest of its kind. Main thread only.
//
// Each list has its own change signal.
class QueueSuggestions final : public QObject {
    Q_OBJECT

public:
    // A seed of the station recommendations: an artist's or album's rating key, its title and
    // artwork.
    struct Seed {
        QString id;
        QString title;
        std::optional<QUrl> artworkURL;
    };

    explicit QueueSuggestions(QObject *parent = nullptr);
    ~QueueSuggestions() override;

    const QList<MediaAlbum> &relatedAlbums() const { return m_relatedAlbums; }
    const QList<MediaStationRecommendation> &stationRecommendations() const { return m_stationRecommendations; }

    // Starts, without being awaited, the lookup of albums related to the track's album on
    // `service`; with local files the row empties instead. The same album asks again only
    // when its row is empty.
    void refreshRelatedAlbums(const MediaTrack &track, std::shared_ptr<MediaService> service);
    // Starts the lookup of stations seeded by the tracks, in play order, on the selected server
    // of the backend's server-library home; without such a backend, a server or a token the
    // row empties. Unchanged seeds ask nothing.
    void refreshStationRecommendations(const QList<MediaTrack> &tracks, std::shared_ptr<MediaService> service,
                                       const std::optional<PlexServer> &server,
                                       const std::optional<QString> &userToken);
    // Forget a row; a lookup still running for it never publishes.
    void resetRelatedAlbums();
    void resetStationRecommendations();

Q_SIGNALS:
    void relatedAlbumsChanged();
    void stationRecommendationsChanged();

private:
    QCoro::Task<> loadRelatedAlbums(std::shared_ptr<MediaService> service, QString key, CancelToken token);
    // The first two distinct artists (artwork on the server, with its own token when it has
    // one) and albums of the tracks.
    static QList<Seed> uniqueArtistSeeds(const QList<MediaTrack> &tracks, const ServerLibraryHome &home,
                                         const PlexServer &server, const QString &userToken);
    static QList<Seed> uniqueAlbumSeeds(const QList<MediaTrack> &tracks);
    QCoro::Task<> loadStationRecommendations(QList<Seed> artistSeeds, QList<Seed> albumSeeds,
                                             std::shared_ptr<MediaService> service, PlexServer server,
                                             QString userToken, quint64 generation, CancelToken cancel);
    template <typename T>
    void publish(T &field, T value, void (QueueSuggestions::*changed)());

    QList<MediaAlbum> m_relatedAlbums;
    QList<MediaStationRecommendation> m_stationRecommendations;

    CancelToken m_relatedAlbumsCancel;
    std::optional<QString> m_relatedAlbumsKey;
    CancelToken m_stationsCancel;
    QStringList m_stationSeedIDs;
    quint64 m_stationsGeneration = 0;
};

} // namespace lunavo
