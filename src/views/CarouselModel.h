#pragma once

#include "CarouselPaging.h"
#include "PendingPulse.h"
#include "RowListModel.h"
#include "core/Clock.h"
#include "core/Records.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace lunavo {

// The frame every home carousel shares: title, current page, page indicator and chevrons,
// and the slots of the page as a list model that changes slot by slot. Subclasses say what a
// page shows.
class CarouselModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(int maxPage READ maxPage NOTIFY layoutChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY layoutChanged)
    Q_PROPERTY(QString pageIndicator READ pageIndicator NOTIFY pageChanged)
    Q_PROPERTY(bool isPreviousDisabled READ isPreviousDisabled NOTIFY pageChanged)
    Q_PROPERTY(bool isNextDisabled READ isNextDisabled NOTIFY pageChanged)
    Q_PROPERTY(lunavo::RowListModel *tiles READ tileModel CONSTANT)
public:
    // How an artwork URL reaches an Image (the artwork cache's image source by default).
    using ArtworkSource = std::function<QString(const std::optional<QUrl> &)>;

    CarouselModel(bool loop, int pageSize, Clock &clock, QObject *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    int page() const { return m_page; }
    // A new page through the chevrons (or a clamp); subclasses react in pageDidChange.
    void setPage(int page);
    int pageSize() const { return m_pageSize; }
    bool loops() const { return m_loop; }
    virtual qsizetype itemCount() const = 0;
    int maxPage() const { return carousel::maxPage(itemCount(), m_pageSize); }
    bool isEmpty() const { return itemCount() == 0; }
    QString pageIndicator() const { return carousel::pageIndicator(m_page, maxPage()); }
    bool isPreviousDisabled() const { return carousel::isPreviousDisabled(m_page, maxPage(), m_loop); }
    bool isNextDisabled() const { return carousel::isNextDisabled(m_page, maxPage(), m_loop); }

    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    // The item of a slot: played now (a click, "Play Now"), next or at the end of the queue.
    Q_INVOKABLE virtual void select(int slot) = 0;
    Q_INVOKABLE virtual void playNext(int slot) = 0;
    Q_INVOKABLE virtual void addToQueue(int slot) = 0;

    // A new opening of the panel: back at the first page, with nothing under way.
    virtual void startAfresh();
    // A section showing the carousel came on screen.
    Q_INVOKABLE virtual void appear() { ++m_sectionsShown; }
    // A section showing the carousel left the screen; when none shows it any more it starts
    // afresh, so a section built again begins at the first page.
    Q_INVOKABLE void disappear();
    bool isShown() const { return m_sectionsShown > 0; }

    // The pending request of the queue manager; the matching tile pulses.
    void setPendingPlayback(std::optional<QString> pendingID, std::optional<QString> pendingSource);
    void setArtworkSource(ArtworkSource source) { m_artworkSource = std::move(source); }

    // The slots drawn now, one row each: "present", "itemId", "title", "subtitle" (the
    // album's artist or the playlist's track count), "artworkSource", "isPending",
    // "isShrunk" (the pending pulse's phase) and "replacement" (counts the replacements of
    // the slot that animate).
    RowListModel *tileModel() { return &m_tiles; }
    const RowListModel &tiles() const { return m_tiles; }

Q_SIGNALS:
    void titleChanged();
    void pageChanged();
    void layoutChanged();

protected:
    virtual void pageDidChange(int oldPage) = 0;
    // One row per slot drawn now (see tiles()), without the pulse's phase.
    virtual QList<QVariantMap> tileRows() const = 0;
    // The tiles follow tileRows(); the pulse follows the pending slot among them.
    void refreshTiles();
    // Keeps the page in range after the number of items changed; true when it moved.
    bool clampPageToItems();
    QString artworkSource(const std::optional<QUrl> &url) const;

    std::optional<QString> m_pendingID;
    std::optional<QString> m_pendingSource;

private:
    QString m_title;
    int m_page = 0;
    int m_pageSize;
    bool m_loop;
    ArtworkSource m_artworkSource;
    RowListModel m_tiles;
    PendingPulse m_pulse;
    // How many sections show this carousel now.
    int m_sectionsShown = 0;
};

// A titled, paged row of album tiles that wraps around. A page change replaces the slots one
// after another, 45 ms apart, first to last going forward and last to first going back.
// (The base is named with its namespace so that the QML type description names it too.)
class AlbumCarouselModel : public lunavo::CarouselModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QString sectionID READ sectionID CONSTANT)
public:
    enum class AnimationDirection { forward, backward };
    static constexpr qint64 kSlotStaggerMs = 45;

    AlbumCarouselModel(QString sectionID, Clock &clock = Clock::system(), int pageSize = 4, QObject *parent = nullptr);
    ~AlbumCarouselModel() override;

    QString sectionID() const { return m_sectionID; }
    const QList<MediaAlbum> &items() const { return m_items; }
    void setItems(QList<MediaAlbum> items);
    qsizetype itemCount() const override { return m_items.size(); }

    // The slots drawn now; an empty slot is none.
    const QList<std::optional<MediaAlbum>> &displayedItems() const { return m_displayed; }
    int previousPage() const { return m_previousPage; }
    bool isAnimating() const { return m_timer != 0; }
    AnimationDirection animationDirection(int from, int to) const;

    // The section came on screen: fills the slots when it has none.
    void appear() override;
    // Also ends a page animation under way. Slots on screen show the first page at once; a
    // section off screen fills them when it comes on screen, with the albums of that moment.
    void startAfresh() override;
    void select(int slot) override;
    void playNext(int slot) override;
    void addToQueue(int slot) override;
    bool isSlotPending(int slot) const;

Q_SIGNALS:
    // Slot positions in the order the page animation replaced them.
    void slotReplaced(int slot);
    void selectRequested(const lunavo::MediaAlbum &album);
    void playNextRequested(const lunavo::MediaAlbum &album);
    void addToQueueRequested(const lunavo::MediaAlbum &album);

protected:
    void pageDidChange(int oldPage) override;
    QList<QVariantMap> tileRows() const override;

private:
    void stopAnimation();
    void replaceAllSlots();
    void startPageAnimation(AnimationDirection direction);
    void animateStep();
    std::optional<MediaAlbum> albumAt(int slot) const;

    QString m_sectionID;
    Clock &m_clock;
    QList<MediaAlbum> m_items;
    QList<std::optional<MediaAlbum>> m_displayed;
    int m_previousPage = 0;
    QList<std::optional<MediaAlbum>> m_target;
    QList<int> m_order;
    int m_step = 0;
    Clock::TimerId m_timer = 0;
    // Per slot, how often the page animation replaced it.
    QList<int> m_replacements;
};

// The two-by-two grids of playlists and of stations: no wrap-around, a page change redraws at
// once and changed contents show at once.
class GridCarouselModel : public lunavo::CarouselModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
public:
    enum class Kind { playlists, stations };

    explicit GridCarouselModel(Kind kind, Clock &clock = Clock::system(), int pageSize = 4, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    void setPlaylists(QList<MediaPlaylist> playlists);
    void setStations(QList<MediaStation> stations);
    qsizetype itemCount() const override;

    void select(int slot) override;
    void playNext(int slot) override;
    void addToQueue(int slot) override;
    bool isSlotPending(int slot) const;
    // Ids of the slots of the current page, an empty string for an empty slot.
    QStringList slotIDs() const;

Q_SIGNALS:
    void playlistSelectRequested(const lunavo::MediaPlaylist &playlist);
    void playlistPlayNextRequested(const lunavo::MediaPlaylist &playlist);
    void playlistAddToQueueRequested(const lunavo::MediaPlaylist &playlist);
    void stationSelectRequested(const lunavo::MediaStation &station);
    void stationPlayNextRequested(const lunavo::MediaStation &station);
    void stationAddToQueueRequested(const lunavo::MediaStation &station);

protected:
    void pageDidChange(int) override { refreshTiles(); }
    QList<QVariantMap> tileRows() const override;

private:
    enum class Action { select, playNext, addToQueue };
    void act(int slot, Action action);
    // Calls `fn` with the current page's cells of the shown kind.
    template <typename Fn>
    void withPageCells(Fn fn) const;
    void itemsDidChange(qsizetype oldCount);

    Kind m_kind;
    QList<MediaPlaylist> m_playlists;
    QList<MediaStation> m_stations;
};

} // namespace lunavo
