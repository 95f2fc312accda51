/*
 * Splits lists of albums, playlists and stations into pages of a fixed number of slots and turns
 * the current page into rows for the tiles. The base class owns the page, the pending playback and
 * the row model; its refreshTiles() asks the subclass for rows through tileRows(), then adds the
 * pending marks. The album carousel draws from its own copy of the slots, which a clock timer
 * replaces one by one after a page change. The grids keep no such copy and read their lists afresh
 * each time. A change of state therefore has to be stored before refreshTiles() is called.
 */
#include "CarouselModel.h"

#include "ArtworkThumbnailCache.h"
#include "PendingPlayback.h"
#include "ViewFormat.h"

#include <QVariantMap>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

// The row maps built by tileRows() must use these names as keys. A row may leave some out: the
// grids set neither `artworkSource` nor `replacement`.
const QList<QByteArray> kTileRoles{"present",       "itemId",    "title",    "subtitle",
                                   "artworkSource", "isPending", "isShrunk", "replacement"};

} // namespace

CarouselModel::CarouselModel(bool loop, int pageSize, Clock &clock, QObject *parent)
    : QObject(parent), m_pageSize(std::max(pageSize, 1)), m_loop(loop),
      m_tiles(kTileRoles, RowListModel::Identity::position), m_pulse(clock)
{
    // Each change of the pulse rebuilds all rows, because the marks are written into the rows
    // themselves.
    connect(&m_pulse, &PendingPulse::shrunkChanged, this, &CarouselModel::refreshTiles);
}

void CarouselModel::refreshTiles()
{
    QList<QVariantMap> rows = tileRows();
    markPendingRows(m_pulse, rows, true);
    m_tiles.setRows(std::move(rows));
}

void CarouselModel::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void CarouselModel::setPage(int page)
{
    // A page out of range is moved to the nearest end: with a last page of 2, asking for 7 gives
    // 2. If that is the current page, nothing is signalled.
    page = std::clamp(page, 0, maxPage());
    if (page == m_page)
        return;
    const int oldPage = m_page;
    // Stored before the signal and the hook, so both already see the new page.
    m_page = page;
    Q_EMIT pageChanged();
    pageDidChange(oldPage);
}

void CarouselModel::startAfresh()
{
    // Sets the page without setPage(), so pageDidChange() is not called and the album carousel
    // does not animate the way back.
    if (m_page != 0) {
        m_page = 0;
        Q_EMIT pageChanged();
    }
    refreshTiles();
    m_pulse.restart();
}

void CarouselModel::disappear()
{
    // Several sections may show this model: going from 2 to 1 keeps the page, and only the last
    // one to leave resets it. The lower bound absorbs a call too many.
    m_sectionsShown = std::max(0, m_sectionsShown - 1);
    if (m_sectionsShown == 0)
        startAfresh();
}

void CarouselModel::previous()
{
    if (!isPreviousDisabled())
        setPage(carousel::previousPage(m_page, maxPage(), m_loop));
}

void CarouselModel::next()
{
    if (!isNextDisabled())
        setPage(carousel::nextPage(m_page, maxPage(), m_loop));
}

void CarouselModel::setPendingPlayback(std::optional<QString> pendingID, std::optional<QString> pendingSource)
{
    if (pendingID == m_pendingID && pendingSource == m_pendingSource)
        return;
    m_pendingID = std::move(pendingID);
    m_pendingSource = std::move(pendingSource);
    refreshTiles();
}

// True means that setPage() has run with its signal and its hook, so the caller should not draw
// the slots a second time.
bool CarouselModel::clampPageToItems()
{
    const int clamped = carousel::clampedPage(m_page, itemCount(), m_pageSize);
    if (clamped == m_page)
        return false;
    setPage(clamped);
    return true;
}

QString CarouselModel::artworkSource(const std::optional<QUrl> &url) const
{
    // When a function is set it replaces the shared cache, which is then not even created from
    // here.
    if (m_artworkSource)
        return m_artworkSource(url);
    return ArtworkThumbnailCache::shared().imageSource(url);
}

// Album carousel

AlbumCarouselModel::AlbumCarouselModel(QString sectionID, Clock &clock, int pageSize, QObject *parent)
    : CarouselModel(true, pageSize, clock, parent), m_sectionID(std::move(sectionID)), m_clock(clock)
{
}

// The scheduled step captures `this`, so it must not fire after the carousel is gone.
AlbumCarouselModel::~AlbumCarouselModel() { stopAnimation(); }

void AlbumCarouselModel::setItems(QList<MediaAlbum> items)
{
    if (items == m_items)
        return;
    const qsizetype oldCount = m_items.size();
    m_items = std::move(items);
    Q_EMIT layoutChanged();
    if (m_items.size() == oldCount)
        return; // the slots keep the albums they show until the next page change
    // The page is clamped first, even off screen, so that it fits the new list by the time a
    // section shows again.
    if (clampPageToItems() || !isShown())
        return; // the page change animates; off screen the slots stay empty until a section shows
    // Same page: the slots show the new list at once, without animation.
    stopAnimation();
    replaceAllSlots();
    m_previousPage = page();
}

void AlbumCarouselModel::appear()
{
    CarouselModel::appear();
    // Slots already filled are left alone, so a second section coming on screen does not disturb a
    // running animation.
    if (!m_displayed.isEmpty())
        return;
    replaceAllSlots();
    m_previousPage = page();
}

// A section that is built again starts at the first page and fills its slots when it comes on
// screen, with the albums of that moment (say, another library's).
void AlbumCarouselModel::startAfresh()
{
    // Comes first because a step still scheduled would write into `m_displayed`, which may be
    // emptied below.
    stopAnimation();
    m_previousPage = 0;
    // The replacement counts stay, so no slot on screen fades.
    if (isShown())
        m_displayed = carousel::pageSlots(m_items, 0, pageSize());
    else
        m_displayed.clear();
    // Comes last because it redraws the tiles from the slots chosen above.
    CarouselModel::startAfresh();
}

AlbumCarouselModel::AnimationDirection AlbumCarouselModel::animationDirection(int from, int to) const
{
    if (from == to)
        return AnimationDirection::forward;
    if (m_items.isEmpty())
        return from > to ? AnimationDirection::backward : AnimationDirection::forward;
    const int last = maxPage();
    // The two jumps round the ends are settled before the plain comparison, which would give the
    // opposite. With pages 0 to 3, 3 to 0 runs forward and 0 to 3 backward, while 2 to 1 is an
    // ordinary step back.
    if (from == last && to == 0)
        return AnimationDirection::forward;
    if (from == 0 && to == last)
        return AnimationDirection::backward;
    return from > to ? AnimationDirection::backward : AnimationDirection::forward;
}

void AlbumCarouselModel::pageDidChange(int)
{
    const AnimationDirection direction = animationDirection(m_previousPage, page());
    // Kept up to date off screen too, so the next animation gets its direction from the page
    // really left.
    m_previousPage = page();
    if (isShown())
        startPageAnimation(direction);
}

// Leaves the slots as they are, perhaps half old and half new; the callers go on to refill, clear
// or animate them.
void AlbumCarouselModel::stopAnimation()
{
    if (m_timer != 0)
        m_clock.cancel(m_timer);
    m_timer = 0;
}

void AlbumCarouselModel::replaceAllSlots()
{
    m_displayed = carousel::pageSlots(m_items, page(), pageSize());
    refreshTiles();
}

void AlbumCarouselModel::startPageAnimation(AnimationDirection direction)
{
    stopAnimation();
    m_target = carousel::pageSlots(m_items, page(), pageSize());
    // Without a full set of old slots there is nothing to replace one by one, so the new page
    // shows at once.
    if (m_displayed.size() != pageSize()) {
        m_displayed = m_target;
        refreshTiles();
        return;
    }
    m_order.clear();
    for (int slot = 0; slot < pageSize(); ++slot)
        m_order.append(slot);
    // With four slots the order is 0, 1, 2, 3 going forward and 3, 2, 1, 0 going backward. The
    // first slot changes right away, the fourth after three delays.
    if (direction == AnimationDirection::backward)
        std::reverse(m_order.begin(), m_order.end());
    m_step = 0;
    animateStep();
}

void AlbumCarouselModel::animateStep()
{
    // This timer has just fired or was cancelled; zero keeps stopAnimation() from cancelling it
    // again.
    m_timer = 0;
    const int slot = m_order.at(m_step);
    m_displayed[slot] = m_target.at(slot);
    // Keeps the counts there are and starts new ones at zero. A count goes up even if the slot
    // gets the same album again.
    m_replacements.resize(pageSize());
    ++m_replacements[slot];
    ++m_step;
    if (m_step < m_order.size())
        m_timer = m_clock.schedule(kSlotStaggerMs, [this] { animateStep(); });
    Q_EMIT slotReplaced(slot);
    refreshTiles();
}

// Answers from the slots on screen, not from `m_items`, so during an animation an action hits the
// album the user sees.
std::optional<MediaAlbum> AlbumCarouselModel::albumAt(int slot) const
{
    if (slot < 0 || slot >= m_displayed.size())
        return std::nullopt;
    return m_displayed.at(slot);
}

void AlbumCarouselModel::select(int slot)
{
    if (const auto album = albumAt(slot))
        Q_EMIT selectRequested(*album);
}

void AlbumCarouselModel::playNext(int slot)
{
    if (const auto album = albumAt(slot))
        Q_EMIT playNextRequested(*album);
}

void AlbumCarouselModel::addToQueue(int slot)
{
    if (const auto album = albumAt(slot))
        Q_EMIT addToQueueRequested(*album);
}

bool AlbumCarouselModel::isSlotPending(int slot) const
{
    const auto album = albumAt(slot);
    return album && pending::isPending(m_pendingID, m_pendingSource, pending::albumKey(album->id), m_sectionID);
}

QList<QVariantMap> AlbumCarouselModel::tileRows() const
{
    QList<QVariantMap> rows;
    // An empty slot still gets a row, with `present` false, so that row numbers stay equal to slot
    // numbers.
    for (int slot = 0; slot < m_displayed.size(); ++slot) {
        const std::optional<MediaAlbum> &album = m_displayed.at(slot);
        QVariantMap row{{u"present"_s, album.has_value()},
                        {u"isPending"_s, isSlotPending(slot)},
                        {u"replacement"_s, m_replacements.value(slot)}};
        if (album) {
            row[u"itemId"_s] = album->id;
            row[u"title"_s] = album->title;
            row[u"subtitle"_s] = album->artist;
            row[u"artworkSource"_s] = artworkSource(album->artworkURL);
        }
        rows.append(row);
    }
    return rows;
}

// Playlist and station grids

GridCarouselModel::GridCarouselModel(Kind kind, Clock &clock, int pageSize, QObject *parent)
    : CarouselModel(false, pageSize, clock, parent), m_kind(kind)
{
    // Done here because a virtual call in the base constructor would not reach this class's
    // tileRows().
    refreshTiles();
}

qsizetype GridCarouselModel::itemCount() const
{
    return m_kind == Kind::playlists ? m_playlists.size() : m_stations.size();
}

void GridCarouselModel::setPlaylists(QList<MediaPlaylist> playlists)
{
    if (playlists == m_playlists)
        return;
    // Taken before the list is replaced, as itemCount() reads the list itself.
    const qsizetype oldCount = itemCount();
    m_playlists = std::move(playlists);
    itemsDidChange(oldCount);
}

void GridCarouselModel::setStations(QList<MediaStation> stations)
{
    if (stations == m_stations)
        return;
    const qsizetype oldCount = itemCount();
    m_stations = std::move(stations);
    itemsDidChange(oldCount);
}

void GridCarouselModel::itemsDidChange(qsizetype oldCount)
{
    Q_EMIT layoutChanged();
    // With an unchanged count the current page is still valid, so only the tiles need drawing.
    if (itemCount() != oldCount && clampPageToItems())
        return; // the page change redrew the slots
    refreshTiles();
}

namespace {

QVariantMap gridTile(const MediaPlaylist &playlist)
{
    return {{u"present"_s, true},
            {u"itemId"_s, playlist.id},
            {u"title"_s, playlist.title},
            {u"subtitle"_s, viewformat::trackCountText(playlist.trackCount)}};
}

QVariantMap gridTile(const MediaStation &station)
{
    return {{u"present"_s, true}, {u"itemId"_s, station.id}, {u"title"_s, station.title}};
}

} // namespace

// The two lists have different item types, so `fn` must be a generic lambda that compiles for
// both.
template <typename Fn>
void GridCarouselModel::withPageCells(Fn fn) const
{
    if (m_kind == Kind::playlists)
        fn(carousel::pageSlots(m_playlists, page(), pageSize()));
    else
        fn(carousel::pageSlots(m_stations, page(), pageSize()));
}

QStringList GridCarouselModel::slotIDs() const
{
    QStringList ids;
    withPageCells([&](const auto &cells) {
        // An empty slot gives an empty string, which keeps the positions aligned; isSlotPending()
        // takes it as not pending.
        for (const auto &item : cells)
            ids.append(item ? item->id : QString());
    });
    return ids;
}

bool GridCarouselModel::isSlotPending(int slot) const
{
    const QStringList ids = slotIDs();
    if (slot < 0 || slot >= ids.size() || ids.at(slot).isEmpty())
        return false;
    const QString key
        = m_kind == Kind::playlists ? pending::playlistKey(ids.at(slot)) : pending::stationKey(ids.at(slot));
    return pending::isPending(m_pendingID, m_pendingSource, key);
}

void GridCarouselModel::act(int slot, Action action)
{
    if (m_kind == Kind::playlists) {
        // This local list keeps the chosen item alive while the signal's handlers run, even if one
        // of them sets a new list.
        const auto cells = carousel::pageSlots(m_playlists, page(), pageSize());
        if (slot < 0 || slot >= cells.size() || !cells.at(slot))
            return;
        const MediaPlaylist &playlist = *cells.at(slot);
        switch (action) {
        case Action::select: Q_EMIT playlistSelectRequested(playlist); break;
        case Action::playNext: Q_EMIT playlistPlayNextRequested(playlist); break;
        case Action::addToQueue: Q_EMIT playlistAddToQueueRequested(playlist); break;
        }
        return;
    }
    const auto cells = carousel::pageSlots(m_stations, page(), pageSize());
    if (slot < 0 || slot >= cells.size() || !cells.at(slot))
        return;
    const MediaStation &station = *cells.at(slot);
    switch (action) {
    case Action::select: Q_EMIT stationSelectRequested(station); break;
    case Action::playNext: Q_EMIT stationPlayNextRequested(station); break;
    case Action::addToQueue: Q_EMIT stationAddToQueueRequested(station); break;
    }
}

void GridCarouselModel::select(int slot) { act(slot, Action::select); }
void GridCarouselModel::playNext(int slot) { act(slot, Action::playNext); }
void GridCarouselModel::addToQueue(int slot) { act(slot, Action::addToQueue); }

QList<QVariantMap> GridCarouselModel::tileRows() const
{
    // The grid has four cells; a larger page size pages further but shows only four.
    QList<QVariantMap> rows;
    withPageCells([&](const auto &cells) {
        for (int slot = 0; slot < std::min(pageSize(), 4); ++slot) {
            QVariantMap row{{u"present"_s, false}};
            if (const auto &item = cells.at(slot))
                row = gridTile(*item);
            // Set after the row is chosen, since assigning gridTile() replaces the whole map.
            row[u"isPending"_s] = isSlotPending(slot);
            rows.append(row);
        }
    });
    return rows;
}

} // namespace lunavo
