/*
 * Fills two suggestion rows, related albums and radio stations, through coroutines that ask the
 * media service. A refresh compares the request with the album key or seed ids of the last one; a
 * different request cancels the old token, stores a fresh one and spawns a load. The load works on
 * copies of its inputs and tests its weak self pointer and token after a wait, before it uses a
 * member. Both rows are written through one helper, which signals real changes only.
 */
#include "QueueSuggestions.h"

#include "core/Errors.h"
#include "core/Log.h"
#include "core/MediaService.h"
#include "core/Task.h"

#include <QPointer>
#include <QSet>

namespace lunavo {

namespace {

void logLibrary(const QString &message) { qCDebug(lcLibrary, "%s", qUtf8Printable(message)); }

} // namespace

QueueSuggestions::QueueSuggestions(QObject *parent) : QObject(parent) {}

QueueSuggestions::~QueueSuggestions()
{
    m_relatedAlbumsCancel.cancel();
    m_stationsCancel.cancel();
}

// The field is set before the signal, so a slot that reads the getter sees the new list. An equal
// value emits nothing: emptying an empty row is silent. `value` is the helper's own copy, so a
// caller may still read the list it passed in.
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
    // The cancelled token stays with the old lookup; without a fresh one, the next lookup would
    // start out cancelled.
    m_relatedAlbumsCancel.cancel();
    m_relatedAlbumsCancel = CancelToken();
    publish(m_relatedAlbums, QList<MediaAlbum>(), &QueueSuggestions::relatedAlbumsChanged);
    m_relatedAlbumsKey.reset();
}

void QueueSuggestions::refreshRelatedAlbums(const MediaTrack &track, std::shared_ptr<MediaService> service)
{
    if (service && !service->hasServerLibrary()) {
        resetRelatedAlbums();
        return;
    }
    const QString key = track.albumRatingKey.value_or(track.id);
    // An equal key alone does not stop here: while the row is empty, the lookup goes out again and
    // replaces one that may still be running.
    if (m_relatedAlbumsKey == key && !m_relatedAlbums.isEmpty())
        return;
    m_relatedAlbumsCancel.cancel();
    m_relatedAlbumsCancel = CancelToken();
    m_relatedAlbumsKey = key;
    if (!service)
        return;
    // A copy, because the next refresh replaces the member; a load that read the member would see
    // the newer lookup's token and take itself for current.
    const CancelToken token = m_relatedAlbumsCancel;
    spawnOn(this, lcLibrary(), QStringLiteral("Related albums"),
            std::function<QCoro::Task<>(QueueSuggestions &)>([service, key, token](QueueSuggestions &suggestions) {
                return suggestions.loadRelatedAlbums(service, key, token);
            }));
}

QCoro::Task<> QueueSuggestions::loadRelatedAlbums(std::shared_ptr<MediaService> service, QString key, CancelToken token)
{
    // `this` may be destroyed during the wait, so the pointer is tested before members are used
    // again.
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
    // An empty answer is published too, which clears the albums of the previous track.
    publish(m_relatedAlbums, albums, &QueueSuggestions::relatedAlbumsChanged);
    if (albums.isEmpty())
        logLibrary(QStringLiteral("No related albums found for album ") + key);
}

// Station recommendations.

QList<QueueSuggestions::Seed> QueueSuggestions::uniqueArtistSeeds(const QList<MediaTrack> &tracks,
                                                                  const ServerLibraryHome &home,
                                                                  const PlexServer &server, const QString &userToken)
{
    // Artist keys running 5, 5, none, 9, 3 give the seeds 5 and 9: repeats and tracks without a
    // key are skipped, and the walk stops at two.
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
        seeds.append(Seed{key, title,
                          home.artworkURL(QStringLiteral("/library/metadata/") + key + QStringLiteral("/thumb"), server,
                                          userToken)});
    }
    return seeds;
}

QList<QueueSuggestions::Seed> QueueSuggestions::uniqueAlbumSeeds(const QList<MediaTrack> &tracks)
{
    // The same walk as for artists, but the artwork comes from the album's first track, so no
    // server or token is needed.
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

void QueueSuggestions::refreshStationRecommendations(const QList<MediaTrack> &tracks,
                                                     std::shared_ptr<MediaService> service,
                                                     const std::optional<PlexServer> &server,
                                                     const std::optional<QString> &userToken)
{
    // This plain pointer is used within this call only; the load asks the service for it again
    // instead of carrying it across a wait.
    const ServerLibraryHome *home = service ? service->serverLibraryHome() : nullptr;
    if (!home || !server || !userToken) {
        publish(m_stationRecommendations, QList<MediaStationRecommendation>(),
                &QueueSuggestions::stationRecommendationsChanged);
        return;
    }
    QList<Seed> artistSeeds = uniqueArtistSeeds(tracks, *home, *server, *userToken);
    QList<Seed> albumSeeds = uniqueAlbumSeeds(tracks);
    // The prefix keeps artist 12 and album 12 apart. Artists 5 and 9 with album 7 give artist-5,
    // artist-9, album-7; a track appended to the queue that changes none of these starts no
    // lookup.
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
    // The number the lookup must still find in the member when it is done; a later lookup or a
    // reset raises it.
    const quint64 generation = ++m_stationsGeneration;
    if (seedIDs.isEmpty())
        return;
    const CancelToken cancel = m_stationsCancel;
    spawnOn(this, lcLibrary(), QStringLiteral("Station recommendations"),
            std::function<QCoro::Task<>(QueueSuggestions &)>([artistSeeds, albumSeeds, service, server = *server,
                                                              token = *userToken, generation,
                                                              cancel](QueueSuggestions &suggestions) {
                return suggestions.loadStationRecommendations(artistSeeds, albumSeeds, service, server, token,
                                                              generation, cancel);
            }));
}

QCoro::Task<> QueueSuggestions::loadStationRecommendations(QList<Seed> artistSeeds, QList<Seed> albumSeeds,
                                                           std::shared_ptr<MediaService> service, PlexServer server,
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
    // Artists are asked one after another and the results gathered, so the row changes once. If
    // the first of two artists fails, the second has a station and two albums follow, the row gets
    // three entries.
    for (const Seed &seed : artistSeeds) {
        if (cancel.isCancelled())
            co_return;
        std::optional<PlexStation> station;
        try {
            auto lookup = service->serverLibraryHome()->fetchItemStation(server, seed.id, userToken, cancel);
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
        MediaStationRecommendation recommendation
            = recommend(seed, MediaStationRecommendationKind::artist, QStringLiteral("Artist Radio"));
        recommendation.station = station->mediaStation();
        recommendations.append(recommendation);
    }
    // Album entries need no request, so they appear even when the artist lookups failed.
    for (const Seed &seed : albumSeeds)
        recommendations.append(recommend(seed, MediaStationRecommendationKind::album, QStringLiteral("Album Radio")));
    // `self` is tested first because reading the generation goes through `this`, which may be
    // gone.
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
    // With the ids kept, a refresh with the same seeds would return early and leave the row empty.
    m_stationSeedIDs.clear();
    ++m_stationsGeneration;
}

} // namespace lunavo
