#pragma once

#include "PendingPulse.h"
#include "RowListModel.h"
#include "core/Clock.h"
#include "core/Records.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace lunavo {

// How an artwork URL reaches an Image (the artwork cache's image source unless set).
using SuggestionArtworkSource = std::function<QString(const std::optional<QUrl> &)>;

// "Related Albums" under the queue: the first four albums related to the playing album. A tile
// plays its album (the section names itself as the request's source, so only its own tile
// pulses); the two buttons under it queue the album next or at the end.
class RelatedAlbumsSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(bool isShown READ isShown NOTIFY shownChanged)
    Q_PROPERTY(lunavo::RowListModel *tiles READ tileModel CONSTANT)
public:
    static constexpr int kMaxAlbums = 4;
    static QString sectionID() { return QStringLiteral("related-albums"); }

    explicit RelatedAlbumsSectionModel(Clock &clock = Clock::system(), QObject *parent = nullptr);

    void setAlbums(QList<MediaAlbum> albums);
    void setPendingPlayback(std::optional<QString> pendingID, std::optional<QString> pendingSource);
    void setArtworkSource(SuggestionArtworkSource source) { m_artworkSource = std::move(source); }

    // The queue tab builds the section only while there is something to show.
    bool isShown() const { return !m_albums.isEmpty(); }
    // The albums shown, in list order.
    QList<MediaAlbum> shownAlbums() const { return m_albums.mid(0, kMaxAlbums); }
    bool isTilePending(int index) const;
    // One row per album shown: "itemId", "title", "artist", "artworkSource", "isPending" and
    // "isShrunk" (the pending pulse's phase).
    const RowListModel &tiles() const { return m_tiles; }
    RowListModel *tileModel() { return &m_tiles; }

    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void playNext(int index);
    Q_INVOKABLE void addToQueue(int index);

Q_SIGNALS:
    void shownChanged();
    void selectRequested(const lunavo::MediaAlbum &album, const QString &source);
    void playNextRequested(const lunavo::MediaAlbum &album);
    void addToQueueRequested(const lunavo::MediaAlbum &album);

private:
    std::optional<MediaAlbum> albumAt(int index) const;
    void refreshTiles();

    QList<MediaAlbum> m_albums;
    std::optional<QString> m_pendingID;
    std::optional<QString> m_pendingSource;
    SuggestionArtworkSource m_artworkSource;
    RowListModel m_tiles;
    PendingPulse m_pulse;
};

// "Stations" under the queue: artist and album radios seeded by the queue, as cards in two
// columns. A card plays its radio and pulses while that request loads; its add button appends
// the radio to the queue.
class QueueStationRecommendationsSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(bool isShown READ isShown NOTIFY shownChanged)
    Q_PROPERTY(lunavo::RowListModel *cards READ cardModel CONSTANT)
public:
    explicit QueueStationRecommendationsSectionModel(Clock &clock = Clock::system(), QObject *parent = nullptr);

    void setRecommendations(QList<MediaStationRecommendation> recommendations);
    void setPendingPlaybackID(std::optional<QString> pendingID);
    void setArtworkSource(SuggestionArtworkSource source) { m_artworkSource = std::move(source); }

    // An empty list draws nothing, not even the title.
    bool isShown() const { return !m_recommendations.isEmpty(); }
    const QList<MediaStationRecommendation> &recommendations() const { return m_recommendations; }
    bool isCardPending(int index) const;
    // One row per recommendation: "itemId", "title", "subtitle", "artworkSource", "playHelp",
    // "addHelp", "isPending" and "isShrunk" (the pending pulse's phase).
    const RowListModel &cards() const { return m_cards; }
    RowListModel *cardModel() { return &m_cards; }

    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void addToQueue(int index);

Q_SIGNALS:
    void shownChanged();
    void selectRequested(const lunavo::MediaStationRecommendation &recommendation);
    void addToQueueRequested(const lunavo::MediaStationRecommendation &recommendation);

private:
    void refreshCards();

    QList<MediaStationRecommendation> m_recommendations;
    std::optional<QString> m_pendingID;
    SuggestionArtworkSource m_artworkSource;
    RowListModel m_cards;
    PendingPulse m_pulse;
};

} // namespace lunavo
