#include "QueueSuggestionsModels.h"

#include "ArtworkThumbnailCache.h"
#include "PendingPlayback.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

QString artworkSourceOf(const SuggestionArtworkSource &source, const std::optional<QUrl> &url)
{
    return source ? source(url) : ArtworkThumbnailCache::shared().imageSource(url);
}

} // namespace

// Related albums

RelatedAlbumsSectionModel::RelatedAlbumsSectionModel(QObject *parent) : QObject(parent) {}

void RelatedAlbumsSectionModel::setAlbums(QList<MediaAlbum> albums)
{
    if (albums == m_albums)
        return;
    m_albums = std::move(albums);
    Q_EMIT tilesChanged();
}

void RelatedAlbumsSectionModel::setPendingPlayback(std::optional<QString> pendingID, std::optional<QString> pendingSource)
{
    if (pendingID == m_pendingID && pendingSource == m_pendingSource)
        return;
    m_pendingID = std::move(pendingID);
    m_pendingSource = std::move(pendingSource);
    Q_EMIT tilesChanged();
}

std::optional<MediaAlbum> RelatedAlbumsSectionModel::albumAt(int index) const
{
    if (index < 0 || index >= kMaxAlbums || index >= m_albums.size())
        return std::nullopt;
    return m_albums.at(index);
}

bool RelatedAlbumsSectionModel::isTilePending(int index) const
{
    const auto album = albumAt(index);
    return album && pending::isPending(m_pendingID, m_pendingSource, pending::albumKey(album->id), sectionID());
}

QVariantList RelatedAlbumsSectionModel::tiles() const
{
    QVariantList tiles;
    const QList<MediaAlbum> shown = shownAlbums();
    for (int index = 0; index < shown.size(); ++index) {
        const MediaAlbum &album = shown.at(index);
        tiles.append(QVariantMap{{u"id"_s, album.id},
                                 {u"title"_s, album.title},
                                 {u"artist"_s, album.artist},
                                 {u"artworkSource"_s, artworkSourceOf(m_artworkSource, album.artworkURL)},
                                 {u"isPending"_s, isTilePending(index)}});
    }
    return tiles;
}

void RelatedAlbumsSectionModel::select(int index)
{
    if (const auto album = albumAt(index))
        Q_EMIT selectRequested(*album, sectionID());
}

void RelatedAlbumsSectionModel::playNext(int index)
{
    if (const auto album = albumAt(index))
        Q_EMIT playNextRequested(*album);
}

void RelatedAlbumsSectionModel::addToQueue(int index)
{
    if (const auto album = albumAt(index))
        Q_EMIT addToQueueRequested(*album);
}

// Station recommendations

QueueStationRecommendationsSectionModel::QueueStationRecommendationsSectionModel(QObject *parent) : QObject(parent) {}

void QueueStationRecommendationsSectionModel::setRecommendations(QList<MediaStationRecommendation> recommendations)
{
    if (recommendations == m_recommendations)
        return;
    m_recommendations = std::move(recommendations);
    Q_EMIT cardsChanged();
}

void QueueStationRecommendationsSectionModel::setPendingPlaybackID(std::optional<QString> pendingID)
{
    if (pendingID == m_pendingID)
        return;
    m_pendingID = std::move(pendingID);
    Q_EMIT cardsChanged();
}

bool QueueStationRecommendationsSectionModel::isCardPending(int index) const
{
    if (index < 0 || index >= m_recommendations.size())
        return false;
    return pending::isPending(m_pendingID, std::nullopt, pending::recommendationKey(m_recommendations.at(index).id()));
}

QVariantList QueueStationRecommendationsSectionModel::cards() const
{
    QVariantList cards;
    for (int index = 0; index < m_recommendations.size(); ++index) {
        const MediaStationRecommendation &recommendation = m_recommendations.at(index);
        cards.append(QVariantMap{{u"id"_s, recommendation.id()},
                                 {u"title"_s, recommendation.title},
                                 {u"subtitle"_s, recommendation.subtitle},
                                 {u"artworkSource"_s, artworkSourceOf(m_artworkSource, recommendation.artworkURL)},
                                 {u"playHelp"_s, u"Play "_s + recommendation.subtitle},
                                 {u"addHelp"_s, u"Add "_s + recommendation.subtitle + u" to Queue"_s},
                                 {u"isPending"_s, isCardPending(index)}});
    }
    return cards;
}

void QueueStationRecommendationsSectionModel::select(int index)
{
    if (index >= 0 && index < m_recommendations.size())
        Q_EMIT selectRequested(m_recommendations.at(index));
}

void QueueStationRecommendationsSectionModel::addToQueue(int index)
{
    if (index >= 0 && index < m_recommendations.size())
        Q_EMIT addToQueueRequested(m_recommendations.at(index));
}

} // namespace lunavo
