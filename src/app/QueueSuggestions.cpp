#include "QueueSuggestions.h"

#include "core/Errors.h"
#include "core/PlexLog.h"
#include "OwnedTask.h"
#include "local/LocalService.h"
#include "plex/PlexService.h"
#include "plex/PlexURLs.h"

#include <QPointer>
#include <QSet>

namespace lunavo {

namespace {

void logLibrary(const QString &message)
{
    PlexLog::debug(message, PlexLog::LogCategory::library);
}

} // namespace

QueueSuggestions::QueueSuggestions(QObject *parent) : QObject(parent) {}

QueueSuggestions::~QueueSuggestions()
{
    m_relatedAlbumsCancel.cancel();
    m_stationsCancel.cancel();
}

template <typename T>
void QueueSuggestions::publish(T &field, T value, void (QueueSuggestions::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

// Related albums.

void QueueSuggestions::resetRelatedAlbums()
{
    m_relatedAlbumsCancel.cancel();
    m_relatedAlbumsCancel = CancelToken();
    publish(m_relatedAlbums, QList<MediaAlbum>(), &QueueSuggestions::relatedAlbumsChanged);
    m_relatedAlbumsKey.reset();
}

void QueueSuggestions::refreshRelatedAlbums(const MediaTrack &track, std::shared_ptr<MediaService> service)
{
    if (qobject_cast<LocalService *>(service.get())) {
        resetRelatedAlbums();
        return;
    }
    const QString key = track.albumRatingKey.value_or(track.id);
    if (m_relatedAlbumsKey == key && !m_relatedAlbums.isEmpty())
        return;
    m_relatedAlbumsCancel.cancel();
    m_relatedAlbumsCancel = CancelToken();
    m_relatedAlbumsKey = key;
    if (!service)
        return;
    const CancelToken token = m_relatedAlbumsCancel;
    spawnOn(this, PlexLog::LogCategory::library, QStringLiteral("Related albums"),
            std::function<QCoro::Task<>(QueueSuggestions &)>([service, key, token](QueueSuggestions &suggestions) {
                return suggestions.loadRelatedAlbums(service, key, token);
            }));
}

QCoro::Task<> QueueSuggestions::loadRelatedAlbums(std::shared_ptr<MediaService> service, QString key,
                                                  CancelToken token)
{
    QPointer<QueueSuggestions> self(this);
    QList<MediaAlbum> albums;
    try {
        auto lookup = service->fetchRelatedAlbums(key, 4);
        albums = co_await lookup;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self && !token.isCancelled())
            logLibrary(QStringLiteral("Related albums lookup failed: ") + describeError(error));
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    publish(m_relatedAlbums, albums, &QueueSuggestions::relatedAlbumsChanged);
    if (albums.isEmpty())
        logLibrary(QStringLiteral("No related albums found for album ") + key);
}

// Station recommendations.

QList<QueueSuggestions::Seed> QueueSuggestions::uniqueArtistSeeds(const QList<MediaTrack> &tracks,
                                                                  const PlexServer &server, const QString &userToken)
{
    // Artwork requests go to the server with its own token when it has one.
    const QString token = PlexContentService::requestToken(server, userToken);
    QList<Seed> seeds;
    QSet<QString> seen;
    for (const MediaTrack &track : tracks) {
        if (seeds.size() >= 2)
            break;
        if (!track.artistRatingKey || seen.contains(*track.artistRatingKey))
            continue;
        const QString &key = *track.artistRatingKey;
        seen.insert(key);
        const QString title = track.albumArtist.value_or(track.trackArtist.value_or(QStringLiteral("Unknown Artist")));
        seeds.append(Seed{
            key, title, plexArtworkURL(QStringLiteral("/library/metadata/") + key + QStringLiteral("/thumb"), server, token)});
    }
    return seeds;
}

QList<QueueSuggestions::Seed> QueueSuggestions::uniqueAlbumSeeds(const QList<MediaTrack> &tracks)
{
    QList<Seed> seeds;
    QSet<QString> seen;
    for (const MediaTrack &track : tracks) {
        if (seeds.size() >= 2)
            break;
        if (!track.albumRatingKey || seen.contains(*track.albumRatingKey))
            continue;
        seen.insert(*track.albumRatingKey);
        seeds.append(Seed{*track.albumRatingKey, track.albumName, track.artworkURL});
    }
    return seeds;
}

void QueueSuggestions::refreshStationRecommendations(const QList<MediaTrack> &tracks, std::shared_ptr<PlexService> plex,
                                                     const std::optional<PlexServer> &server,
                                                     const std::optional<QString> &userToken)
{
    if (!plex || !server || !userToken) {
        publish(m_stationRecommendations, QList<MediaStationRecommendation>(),
                &QueueSuggestions::stationRecommendationsChanged);
        return;
    }
    QList<Seed> artistSeeds = uniqueArtistSeeds(tracks, *server, *userToken);
    QList<Seed> albumSeeds = uniqueAlbumSeeds(tracks);
    QStringList seedIDs;
    for (const Seed &seed : artistSeeds)
        seedIDs.append(QStringLiteral("artist-") + seed.id);
    for (const Seed &seed : albumSeeds)
        seedIDs.append(QStringLiteral("album-") + seed.id);
    if (seedIDs == m_stationSeedIDs)
        return;
    m_stationsCancel.cancel();
    m_stationsCancel = CancelToken();
    m_stationSeedIDs = seedIDs;
    const quint64 generation = ++m_stationsGeneration;
    if (seedIDs.isEmpty())
        return;
    const CancelToken cancel = m_stationsCancel;
    spawnOn(this, PlexLog::LogCategory::library, QStringLiteral("Station recommendations"),
            std::function<QCoro::Task<>(QueueSuggestions &)>(
                [artistSeeds, albumSeeds, plex, server = *server, token = *userToken, generation,
                 cancel](QueueSuggestions &suggestions) {
                    return suggestions.loadStationRecommendations(artistSeeds, albumSeeds, plex, server, token,
                                                                  generation, cancel);
                }));
}

QCoro::Task<> QueueSuggestions::loadStationRecommendations(QList<Seed> artistSeeds, QList<Seed> albumSeeds,
                                                           std::shared_ptr<PlexService> plex, PlexServer server,
                                                           QString userToken, quint64 generation, CancelToken cancel)
{
    QPointer<QueueSuggestions> self(this);
    QList<MediaStationRecommendation> recommendations;
    const auto recommend = [](const Seed &seed, MediaStationRecommendationKind kind, const QString &subtitle) {
        MediaStationRecommendation recommendation;
        recommendation.kind = kind;
        recommendation.seedID = seed.id;
        recommendation.title = seed.title;
        recommendation.subtitle = subtitle;
        recommendation.artworkURL = seed.artworkURL;
        return recommendation;
    };
    for (const Seed &seed : artistSeeds) {
        if (cancel.isCancelled())
            co_return;
        std::optional<PlexStation> station;
        try {
            auto lookup = plex->content.fetchMetadataStation(server, seed.id, userToken, cancel);
            station = co_await lookup;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!self || cancel.isCancelled())
                co_return;
            logLibrary(QStringLiteral("Artist station lookup failed: ") + describeError(error));
            continue;
        }
        if (!self || cancel.isCancelled())
            co_return;
        if (!station)
            continue;
        MediaStationRecommendation recommendation =
            recommend(seed, MediaStationRecommendationKind::artist, QStringLiteral("Artist Radio"));
        recommendation.station = station->mediaStation();
        recommendations.append(recommendation);
    }
    for (const Seed &seed : albumSeeds)
        recommendations.append(recommend(seed, MediaStationRecommendationKind::album, QStringLiteral("Album Radio")));
    if (!self || cancel.isCancelled() || m_stationsGeneration != generation)
        co_return;
    publish(m_stationRecommendations, recommendations, &QueueSuggestions::stationRecommendationsChanged);
}

void QueueSuggestions::resetStationRecommendations()
{
    m_stationsCancel.cancel();
    m_stationsCancel = CancelToken();
    publish(m_stationRecommendations, QList<MediaStationRecommendation>(),
            &QueueSuggestions::stationRecommendationsChanged);
    m_stationSeedIDs.clear();
    ++m_stationsGeneration;
}

} // namespace lunavo
