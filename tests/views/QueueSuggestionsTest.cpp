/*
 * Exercises the related albums and station recommendation sections, first as models on their own
 * and then wired into PanelViews. The model tests hand a section a list and a pending request,
 * then read its rows back by field name. The fixture tests fill fake stores and check both
 * directions: button presses arrive in the stores' call log, and store signals refresh the rows. A
 * store field changed after the views are built reaches them through queueChanged or
 * libraryChanged, so the tests set the fields first and emit afterwards.
 */
#include "FakePanelViewStores.h"

#include "views/PanelViews.h"
#include "views/QueueSuggestionsModels.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

QList<MediaAlbum> relatedAlbums(int count)
{
    QList<MediaAlbum> albums;
    for (int n = 1; n <= count; ++n)
        albums.append(MediaAlbum{u"r%1"_s.arg(n), u"Related %1"_s.arg(n), u"Artist %1"_s.arg(n), std::nullopt});
    return albums;
}

// The key ends up in three ids that must not be confused: a1 gives the card id artist-a1, the
// pending id recommendation-artist-a1 and the station's own st-a1.
MediaStationRecommendation artistRadio(const QString &key, const QString &name)
{
    return {MediaStationRecommendationKind::artist,
            key,
            name,
            u"Artist Radio"_s,
            std::nullopt,
            MediaStation{u"st-"_s + key, u"Radio"_s, u"/library/metadata/"_s + key + u"/station/1"_s}};
}

MediaStationRecommendation albumRadio(const QString &key, const QString &name)
{
    return {MediaStationRecommendationKind::album, key, name, u"Album Radio"_s, std::nullopt, std::nullopt};
}

// Reads one column in row order. A row without the field adds an empty string instead of being
// skipped, so a misspelled name shows up as a mismatch with the expected list.
QStringList field(const RowListModel &rows, const char *name)
{
    QStringList values;
    for (const QVariantMap &row : rows.rows())
        values.append(row.value(QString::fromLatin1(name)).toString());
    return values;
}

QList<int> pendingIndexes(const RowListModel &rows)
{
    QList<int> indexes;
    for (int index = 0; index < rows.count(); ++index)
        if (rows.row(index).value(u"isPending"_s).toBool())
            indexes.append(index);
    return indexes;
}

// Passes a URL through unchanged as text and turns a missing one into an empty string, which lets
// a test compare artworkSource with the URL it set.
const auto noArtwork = [](const std::optional<QUrl> &url) { return url ? url->toString() : QString(); };

TEST(RelatedAlbumsSection, ShowsTheFirstFourInListOrder)
{
    struct Case {
        int count;
        bool shown;
        QStringList ids;
    };
    const QList<Case> cases{
        {0, false, {}},
        {2, true, {u"r1"_s, u"r2"_s}},
        {4, true, {u"r1"_s, u"r2"_s, u"r3"_s, u"r4"_s}},
        {6, true, {u"r1"_s, u"r2"_s, u"r3"_s, u"r4"_s}},
    };
    for (const Case &c : cases) {
        RelatedAlbumsSectionModel section;
        section.setArtworkSource(noArtwork);
        section.setAlbums(relatedAlbums(c.count));
        EXPECT_EQ(section.isShown(), c.shown) << c.count;
        EXPECT_EQ(field(section.tiles(), "itemId"), c.ids) << c.count;
    }

    RelatedAlbumsSectionModel section;
    section.setArtworkSource(noArtwork);
    QList<MediaAlbum> albums = relatedAlbums(1);
    albums[0].artworkURL = QUrl(u"https://plex.example/thumb/1?X-Plex-Token=t"_s);
    section.setAlbums(albums);
    const QVariantMap tile = section.tiles().row(0);
    EXPECT_EQ(tile.value(u"title"_s), u"Related 1"_s);
    EXPECT_EQ(tile.value(u"artist"_s), u"Artist 1"_s);
    EXPECT_EQ(tile.value(u"artworkSource"_s), u"https://plex.example/thumb/1?X-Plex-Token=t"_s);

    // The same list again redraws nothing.
    QSignalSpy changed(section.tileModel(), &RowListModel::dataChanged);
    // Both spies start after the first setAlbums, so they count just the repeated call. Their sum
    // is checked because a redraw could come as changed rows or as a reset.
    QSignalSpy reset(section.tileModel(), &RowListModel::modelReset);
    section.setAlbums(albums);
    EXPECT_EQ(changed.count() + reset.count(), 0);
}

TEST(RelatedAlbumsSection, OnlyATileItStartedItselfPulses)
{
    // A tile pulses when two things hold together: the id is album- plus the tile's own id, and
    // the source is related-albums. Tile r2 is the second one, hence index 1.
    struct Case {
        std::optional<QString> id;
        std::optional<QString> source;
        QList<int> pending;
    };
    const QList<Case> cases{
        {std::nullopt, std::nullopt, {}},
        {u"album-r2"_s, u"related-albums"_s, {1}},
        // Started from a home carousel, a search row or "Play Album Next" with nothing playing.
        {u"album-r2"_s, u"recently-played"_s, {}},
        {u"album-r2"_s, std::nullopt, {}},
        {std::nullopt, u"related-albums"_s, {}},
        // An album past the four shown, another kind of request.
        {u"album-r5"_s, u"related-albums"_s, {}},
        {u"recommendation-album-r2"_s, std::nullopt, {}},
        {u"station-r2"_s, std::nullopt, {}},
    };
    RelatedAlbumsSectionModel section;
    section.setArtworkSource(noArtwork);
    section.setAlbums(relatedAlbums(6));
    // One section serves all the cases in turn, so their order matters: the second lights index 1,
    // and the third, with the same id but another source, passes only if that pulse is taken away
    // again.
    for (const Case &c : cases) {
        section.setPendingPlayback(c.id, c.source);
        EXPECT_EQ(pendingIndexes(section.tiles()), c.pending)
            << c.id.value_or(u"-"_s).toStdString() << " " << c.source.value_or(u"-"_s).toStdString();
    }
}

TEST(StationRecommendationsSection, CardsNameTheKindOfRadioInTheirHelp)
{
    QueueStationRecommendationsSectionModel section;
    section.setArtworkSource(noArtwork);
    EXPECT_FALSE(section.isShown());
    EXPECT_EQ(section.cards().count(), 0);

    section.setRecommendations({artistRadio(u"a1"_s, u"Daft Punk"_s), albumRadio(u"b1"_s, u"Discovery"_s),
                                albumRadio(u"b2"_s, u"Homework"_s)});
    EXPECT_TRUE(section.isShown());
    const RowListModel &cards = section.cards();
    EXPECT_EQ(field(cards, "itemId"), (QStringList{u"artist-a1"_s, u"album-b1"_s, u"album-b2"_s}));
    EXPECT_EQ(field(cards, "title"), (QStringList{u"Daft Punk"_s, u"Discovery"_s, u"Homework"_s}));
    EXPECT_EQ(field(cards, "subtitle"), (QStringList{u"Artist Radio"_s, u"Album Radio"_s, u"Album Radio"_s}));
    EXPECT_EQ(field(cards, "playHelp"),
              (QStringList{u"Play Artist Radio"_s, u"Play Album Radio"_s, u"Play Album Radio"_s}));
    EXPECT_EQ(field(cards, "addHelp"),
              (QStringList{u"Add Artist Radio to Queue"_s, u"Add Album Radio to Queue"_s,
                           u"Add Album Radio to Queue"_s}));
}

TEST(StationRecommendationsSection, TheCardOfThePendingRequestPulses)
{
    struct Case {
        std::optional<QString> id;
        QList<int> pending;
    };
    // A pending id matches a card when it is recommendation- followed by the card's item id, so
    // recommendation-album-b1 lights index 1. Plain album, station and track ids belong to other
    // kinds of request and light nothing, even when the key matches.
    const QList<Case> cases{
        {std::nullopt, {}},
        {u"recommendation-artist-a1"_s, {0}},
        {u"recommendation-album-a1"_s, {}}, // same key, other kind
        {u"recommendation-album-b1"_s, {1}},
        {u"album-b1"_s, {}},
        {u"station-st-a1"_s, {}},
        {u"track-a1"_s, {}},
    };
    QueueStationRecommendationsSectionModel section;
    section.setArtworkSource(noArtwork);
    section.setRecommendations({artistRadio(u"a1"_s, u"A"_s), albumRadio(u"b1"_s, u"B"_s)});
    for (const Case &c : cases) {
        section.setPendingPlaybackID(c.id);
        EXPECT_EQ(pendingIndexes(section.cards()), c.pending) << c.id.value_or(u"-"_s).toStdString();
    }
}

struct QueueSuggestionsFixture : ::testing::Test {
    ManualClock clock;
    FakePanelViewStores stores;
    // Declared after the clock and the stores because members are destroyed in reverse order: the
    // views go first, while the stores they point to still exist.
    std::unique_ptr<PanelViews> views;

    void SetUp() override
    {
        // The stores are filled before the views are built, so the sections have their rows from
        // the start and the tests can read them without emitting a signal.
        stores.related = relatedAlbums(6);
        stores.recommendations = {artistRadio(u"a1"_s, u"A"_s), albumRadio(u"b1"_s, u"B"_s)};
        views = std::make_unique<PanelViews>(&stores, LocalImportSource(), clock);
        views->relatedAlbums()->setArtworkSource(noArtwork);
        views->stationRecommendations()->setArtworkSource(noArtwork);
    }
};

TEST_F(QueueSuggestionsFixture, EachButtonReachesTheQueueManager)
{
    RelatedAlbumsSectionModel *related = views->relatedAlbums();
    QueueStationRecommendationsSectionModel *stations = views->stationRecommendations();
    related->select(0);
    related->playNext(1);
    related->addToQueue(3);
    stations->select(0);
    stations->addToQueue(1);
    // Indexes outside what is shown do nothing.
    related->select(4);
    // The store holds six albums but four are shown, so select(4) above must not start r5. With
    // two cards, index 2 is likewise one past the end.
    related->playNext(-1);
    stations->select(2);
    stations->addToQueue(-1);
    EXPECT_EQ(stores.calls,
              (QStringList{u"playAlbum r1 related-albums"_s, u"enqueueAlbum r2 next"_s, u"enqueueAlbum r4 end"_s,
                           u"playStationRecommendation artist-a1"_s, u"enqueueStationRecommendation album-b1 end"_s}));
}

TEST_F(QueueSuggestionsFixture, TheSectionsFollowTheStores)
{
    EXPECT_EQ(views->relatedAlbums()->tiles().count(), 4);
    EXPECT_EQ(field(views->stationRecommendations()->cards(), "itemId"), (QStringList{u"artist-a1"_s, u"album-b1"_s}));

    // A play request started from a card or a tile: the queue manager's pending values pulse it.
    stores.pendingID = u"recommendation-album-b1"_s;
    // Setting pendingID alone tells nobody; the sections take up the new pending values on this
    // signal.
    Q_EMIT stores.queueChanged();
    EXPECT_EQ(pendingIndexes(views->stationRecommendations()->cards()), QList<int>{1});
    stores.pendingID = u"album-r3"_s;
    stores.pendingSource = u"related-albums"_s;
    Q_EMIT stores.queueChanged();
    EXPECT_TRUE(pendingIndexes(views->stationRecommendations()->cards()).isEmpty());
    EXPECT_EQ(pendingIndexes(views->relatedAlbums()->tiles()), QList<int>{2});
    stores.pendingID.reset();
    stores.pendingSource.reset();
    Q_EMIT stores.queueChanged();
    EXPECT_TRUE(pendingIndexes(views->relatedAlbums()->tiles()).isEmpty());

    // The library empties both lists (another source, a new queue): both sections go.
    stores.related.clear();
    stores.recommendations.clear();
    Q_EMIT stores.libraryChanged();
    EXPECT_FALSE(views->relatedAlbums()->isShown());
    EXPECT_FALSE(views->stationRecommendations()->isShown());

    // The sections hold no view state: they survive a new opening of the panel as they are.
    stores.related = relatedAlbums(2);
    Q_EMIT stores.libraryChanged();
    // libraryChanged has already brought the two albums in, so a reset that emptied the sections
    // would show up as missing rows below.
    views->resetViewState();
    EXPECT_EQ(field(views->relatedAlbums()->tiles(), "itemId"), (QStringList{u"r1"_s, u"r2"_s}));
}

} // namespace
