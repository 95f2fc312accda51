/*
 * Turns two suggestion lists, related albums and stations, into row maps for QML, and turns a
 * click on a row back into a signal carrying the record. The list and pending setters drop an
 * unchanged value, store a new one and rebuild all rows; the pulse's shrunkChanged triggers the
 * same rebuild. The rows go to a RowListModel keyed by itemId, which works out what to announce.
 * Indexes coming back from QML are checked against the stored list, and one out of range emits
 * nothing.
 */
#include "QueueSuggestionsModels.h"

#include "ArtworkThumbnailCache.h"
#include "PendingPlayback.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

// The source function is read while rows are built, so one set later takes effect at the next
// refresh. A missing URL is passed on as it is, not filtered here.
QString artworkSourceOf(const SuggestionArtworkSource &source, const std::optional<QUrl> &url)
{
    return source ? source(url) : ArtworkThumbnailCache::shared().imageSource(url);
}

} // namespace

// Related albums

RelatedAlbumsSectionModel::RelatedAlbumsSectionModel(Clock &clock, QObject *parent)
    : QObject(parent),
      m_tiles({"itemId", "title", "artist", "artworkSource", "isPending", "isShrunk"}, RowListModel::Identity::itemId),
      m_pulse(clock)
{
    // A pulse phase changes no itemId, so this full rebuild ends in dataChanged on existing rows,
    // not in a reset, and the delegates survive each beat.
    connect(&m_pulse, &PendingPulse::shrunkChanged, this, &RelatedAlbumsSectionModel::refreshTiles);
}

void RelatedAlbumsSectionModel::setAlbums(QList<MediaAlbum> albums)
{
    if (albums == m_albums)
        return;
    // Taken before the move, since isShown() reads m_albums. The signal comes after refreshTiles()
    // so the tiles are filled when the section appears. Going from 0 to 3 albums emits it, from 3
    // to 5 does not.
    const bool wasShown = isShown();
    m_albums = std::move(albums);
    refreshTiles();
    if (isShown() != wasShown)
        Q_EMIT shownChanged();
}

void RelatedAlbumsSectionModel::setPendingPlayback(std::optional<QString> pendingID,
                                                   std::optional<QString> pendingSource)
{
    // Both values count: the same album requested from another section keeps its id but changes
    // the source, and the tiles must then be recomputed.
    if (pendingID == m_pendingID && pendingSource == m_pendingSource)
        return;
    m_pendingID = std::move(pendingID);
    m_pendingSource = std::move(pendingSource);
    refreshTiles();
}

// The bounds check shared by isTilePending and the three actions. It applies kMaxAlbums as well as
// the list size: with 6 albums stored, index 4 gives nullopt because only tiles 0 to 3 exist.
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

void RelatedAlbumsSectionModel::refreshTiles()
{
    QList<QVariantMap> rows;
    // A prefix of m_albums, so an index here means the same album in isTilePending(), which looks
    // it up in the full list.
    const QList<MediaAlbum> shown = shownAlbums();
    for (int index = 0; index < shown.size(); ++index) {
        const MediaAlbum &album = shown.at(index);
        rows.append(QVariantMap{{u"itemId"_s, album.id},
                                {u"title"_s, album.title},
                                {u"artist"_s, album.artist},
                                {u"artworkSource"_s, artworkSourceOf(m_artworkSource, album.artworkURL)},
                                {u"isPending"_s, isTilePending(index)}});
    }
    // Has to come before setRows(), which takes the rows by move. The maps built above hold no
    // isShrunk, although the model declares that role.
    markPendingRows(m_pulse, rows, false);
    m_tiles.setRows(std::move(rows));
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

QueueStationRecommendationsSectionModel::QueueStationRecommendationsSectionModel(Clock &clock, QObject *parent)
    : QObject(parent),
      m_cards({"itemId", "title", "subtitle", "artworkSource", "playHelp", "addHelp", "isPending", "isShrunk"},
              RowListModel::Identity::itemId),
      m_pulse(clock)
{
    connect(&m_pulse, &PendingPulse::shrunkChanged, this, &QueueStationRecommendationsSectionModel::refreshCards);
}

void QueueStationRecommendationsSectionModel::setRecommendations(QList<MediaStationRecommendation> recommendations)
{
    if (recommendations == m_recommendations)
        return;
    // Same order as in setAlbums: old visibility first, then the data and the cards, then the
    // signal.
    const bool wasShown = isShown();
    m_recommendations = std::move(recommendations);
    refreshCards();
    if (isShown() != wasShown)
        Q_EMIT shownChanged();
}

void QueueStationRecommendationsSectionModel::setPendingPlaybackID(std::optional<QString> pendingID)
{
    if (pendingID == m_pendingID)
        return;
    m_pendingID = std::move(pendingID);
    refreshCards();
}

// Unlike the album tiles, cards have no upper limit besides the list size, and the check passes no
// source.
bool QueueStationRecommendationsSectionModel::isCardPending(int index) const
{
    if (index < 0 || index >= m_recommendations.size())
        return false;
    return pending::isPending(m_pendingID, std::nullopt, pending::recommendationKey(m_recommendations.at(index).id()));
}

void QueueStationRecommendationsSectionModel::refreshCards()
{
    QList<QVariantMap> rows;
    for (int index = 0; index < m_recommendations.size(); ++index) {
        const MediaStationRecommendation &recommendation = m_recommendations.at(index);
        // Both help texts use the subtitle, not the title: a subtitle "X" gives "Play X" and "Add
        // X to Queue".
        rows.append(QVariantMap{{u"itemId"_s, recommendation.id()},
                                {u"title"_s, recommendation.title},
                                {u"subtitle"_s, recommendation.subtitle},
                                {u"artworkSource"_s, artworkSourceOf(m_artworkSource, recommendation.artworkURL)},
                                {u"playHelp"_s, u"Play "_s + recommendation.subtitle},
                                {u"addHelp"_s, u"Add "_s + recommendation.subtitle + u" to Queue"_s},
                                {u"isPending"_s, isCardPending(index)}});
    }
    markPendingRows(m_pulse, rows, false);
    m_cards.setRows(std::move(rows));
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
