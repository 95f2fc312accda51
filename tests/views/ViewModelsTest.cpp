#include "views/HelpTagState.h"
#include "views/CarouselModel.h"
#include "views/LibraryBannersModel.h"
#include "views/NowPlayingCardModel.h"
#include "views/OnboardingModels.h"
#include "views/PendingPlayback.h"
#include "views/PendingPulse.h"
#include "views/PlayQueueListModel.h"
#include "views/QueueDragModel.h"
#include "views/QueueImportModel.h"
#include "views/ViewFormat.h"

#include "support/Await.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

QList<MediaAlbum> albums(int count, const QString &prefix = u"a"_s)
{
    QList<MediaAlbum> list;
    for (int index = 1; index <= count; ++index)
        list.append(MediaAlbum{prefix + QString::number(index), u"Album %1"_s.arg(index), u"Artist"_s, std::nullopt});
    return list;
}

QStringList shownIDs(const AlbumCarouselModel &model)
{
    QStringList ids;
    for (const auto &slot : model.displayedItems())
        ids.append(slot ? slot->id : u"-"_s);
    return ids;
}

MediaTrack track(const QString &id, std::optional<qint64> durationMs = std::nullopt)
{
    MediaTrack t;
    t.id = id;
    t.title = u"Title "_s + id;
    t.albumName = u"Album"_s;
    t.durationMilliseconds = durationMs;
    return t;
}

// Formatting

TEST(ViewFormat, PlayerTimesAreMinutesAndSecondsWithoutHours)
{
    const std::pair<double, const char *> cases[] = {{0, "0:00"},
                                                     {-3, "0:00"},
                                                     {std::numeric_limits<double>::quiet_NaN(), "0:00"},
                                                     {std::numeric_limits<double>::infinity(), "0:00"},
                                                     {59.99, "0:59"},
                                                     {3599.9, "59:59"},
                                                     {3600, "60:00"},
                                                     {4503, "75:03"}};
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(viewformat::formattedTime(seconds), QLatin1String(text)) << seconds;
}

TEST(ViewFormat, QueueDurationsShowHoursFromOneHourOn)
{
    const std::pair<std::optional<qint64>, std::optional<QString>> cases[]
        = {{std::nullopt, std::nullopt}, {0, std::nullopt},    {-5, std::nullopt},      {999, u"0:00"_s},
           {59'999, u"0:59"_s},          {185'000, u"3:05"_s}, {3'599'999, u"59:59"_s}, {3'600'000, u"1:00:00"_s},
           {3'723'000, u"1:02:03"_s}};
    for (const auto &[milliseconds, text] : cases)
        EXPECT_EQ(viewformat::formattedDuration(milliseconds), text) << milliseconds.value_or(-1);
}

TEST(ViewFormat, VolumeSymbolAndLabelFollowTheThresholds)
{
    const std::tuple<double, const char *, const char *> cases[]
        = {{0, "speaker.slash.fill", "0%"},      {0.001, "speaker.slash.fill", "0%"},
           {0.005, "speaker.wave.1.fill", "1%"}, {0.339, "speaker.wave.1.fill", "34%"},
           {0.34, "speaker.wave.2.fill", "34%"}, {0.669, "speaker.wave.2.fill", "67%"},
           {0.67, "speaker.wave.3.fill", "67%"}, {1, "speaker.wave.3.fill", "100%"}};
    for (const auto &[volume, symbol, label] : cases) {
        EXPECT_EQ(viewformat::volumeSymbol(volume), QLatin1String(symbol)) << volume;
        EXPECT_EQ(viewformat::volumeLabel(volume), QLatin1String(label)) << volume;
    }
}

TEST(ViewFormat, TrackNumberAndTrackCountTexts)
{
    EXPECT_EQ(viewformat::trackNumberLabel(7, std::nullopt), u"Nr. 7"_s);
    EXPECT_EQ(viewformat::trackNumberLabel(7, 2), u"2.7"_s);
    EXPECT_EQ(viewformat::trackNumberLabel(std::nullopt, 2), std::nullopt);
    EXPECT_EQ(viewformat::trackCountText(1), u"1 track"_s);
    EXPECT_EQ(viewformat::trackCountText(0), u"0 tracks"_s);
    EXPECT_EQ(viewformat::trackCountText(12), u"12 tracks"_s);
}

// Paging and the pending pulse

TEST(CarouselPaging, PagesSlotsAndChevrons)
{
    const QList<int> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(carousel::maxPage(9, 4), 2);
    EXPECT_EQ(carousel::maxPage(4, 4), 0);
    EXPECT_EQ(carousel::maxPage(5, 4), 1);
    EXPECT_EQ(carousel::maxPage(0, 4), 0);
    EXPECT_EQ(carousel::pageIndicator(0, 2), u"1/3"_s);
    const auto last = carousel::pageSlots(nine, 2, 4);
    ASSERT_EQ(last.size(), 4);
    EXPECT_EQ(last[0], 9);
    EXPECT_FALSE(last[1] || last[2] || last[3]);
    EXPECT_EQ(carousel::pageSlots(nine, 5, 4), (QList<std::optional<int>>(4, std::nullopt)));
    EXPECT_EQ(carousel::clampedPage(2, 3, 4), 0);
    EXPECT_EQ(carousel::clampedPage(1, 0, 4), 0);

    struct Case {
        int page;
        int maxPage;
        bool loop;
        int previous;
        int next;
        bool previousDisabled;
        bool nextDisabled;
    };
    const Case cases[]
        = {{0, 2, true, 2, 1, false, false}, {2, 2, true, 1, 0, false, false}, {0, 2, false, 0, 1, true, false},
           {2, 2, false, 1, 2, false, true}, {0, 0, true, 0, 0, true, true},   {1, 2, false, 0, 2, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.page << "/" << c.maxPage << " loop " << c.loop);
        EXPECT_EQ(carousel::previousPage(c.page, c.maxPage, c.loop), c.previous);
        EXPECT_EQ(carousel::nextPage(c.page, c.maxPage, c.loop), c.next);
        EXPECT_EQ(carousel::isPreviousDisabled(c.page, c.maxPage, c.loop), c.previousDisabled);
        EXPECT_EQ(carousel::isNextDisabled(c.page, c.maxPage, c.loop), c.nextDisabled);
    }
}

TEST(PendingPlayback, MatchTable)
{
    struct Case {
        std::optional<QString> pendingID;
        std::optional<QString> pendingSource;
        QString key;
        std::optional<QString> requiredSource;
        bool pulses;
    };
    const Case cases[] = {
        {u"album-1"_s, u"recently-played"_s, pending::albumKey(u"1"_s), u"recently-played"_s, true},
        {u"album-1"_s, u"recently-played"_s, pending::albumKey(u"1"_s), u"recently-added"_s, false},
        {u"album-1"_s, std::nullopt, pending::albumKey(u"1"_s), u"related-albums"_s, false},
        {u"album-1"_s, std::nullopt, pending::albumKey(u"1"_s), std::nullopt, true}, // search row
        {u"album-1"_s, u"recently-added"_s, pending::albumKey(u"1"_s), std::nullopt, true},
        {std::nullopt, u"recently-played"_s, pending::albumKey(u"1"_s), u"recently-played"_s, false},
        {u"album-2"_s, u"recently-played"_s, pending::albumKey(u"1"_s), u"recently-played"_s, false},
        {u"playlist-9"_s, std::nullopt, pending::playlistKey(u"9"_s), std::nullopt, true},
        {u"playlist-9"_s, std::nullopt, pending::stationKey(u"9"_s), std::nullopt, false},
        {u"station-s"_s, std::nullopt, pending::stationKey(u"s"_s), std::nullopt, true},
        {u"track-t"_s, std::nullopt, pending::trackKey(u"t"_s), std::nullopt, true},
        {u"recommendation-artist-5"_s, std::nullopt, pending::recommendationKey(u"artist-5"_s), std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.pendingID.value_or(u"none"_s) + u" vs "_s + c.key).toStdString());
        EXPECT_EQ(pending::isPending(c.pendingID, c.pendingSource, c.key, c.requiredSource), c.pulses);
    }
}

// Album carousel

struct AlbumCarouselFixture : ::testing::Test {
    ManualClock clock;
    AlbumCarouselModel model{u"recently-played"_s, clock};
    QList<int> replaced;

    void SetUp() override
    {
        model.setArtworkSource([](const std::optional<QUrl> &) { return QString(); });
        QObject::connect(&model, &AlbumCarouselModel::slotReplaced, [this](int slot) { replaced.append(slot); });
    }
    void show(int count)
    {
        model.setItems(albums(count));
        model.appear();
        replaced.clear();
    }
};

TEST_F(AlbumCarouselFixture, APageChangeReplacesSlotsFortyFiveMillisecondsApartInTheDirectionOfTravel)
{
    show(12);
    EXPECT_EQ(shownIDs(model), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));

    model.next();
    EXPECT_EQ(replaced, QList<int>{0});
    EXPECT_EQ(shownIDs(model), (QStringList{u"a5"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
    clock.advance(44);
    EXPECT_EQ(replaced, QList<int>{0});
    clock.advance(1);
    EXPECT_EQ(replaced, (QList<int>{0, 1}));
    clock.advance(90);
    EXPECT_EQ(replaced, (QList<int>{0, 1, 2, 3}));
    EXPECT_FALSE(model.isAnimating());
    EXPECT_EQ(shownIDs(model), (QStringList{u"a5"_s, u"a6"_s, u"a7"_s, u"a8"_s}));

    replaced.clear();
    model.previous();
    clock.advance(135);
    EXPECT_EQ(replaced, (QList<int>{3, 2, 1, 0}));
    EXPECT_EQ(shownIDs(model), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
}

TEST_F(AlbumCarouselFixture, WrapAroundDirectionsAndTwoPageRule)
{
    show(12);
    model.previous(); // page 0 -> last page wraps backward
    EXPECT_EQ(model.page(), 2);
    clock.advance(200);
    EXPECT_EQ(replaced, (QList<int>{3, 2, 1, 0}));
    replaced.clear();
    model.next(); // last page -> 0 wraps forward
    EXPECT_EQ(model.page(), 0);
    clock.advance(200);
    EXPECT_EQ(replaced, (QList<int>{0, 1, 2, 3}));

    // With two pages, 0 -> 1 is backward and 1 -> 0 forward, whichever chevron was pressed.
    AlbumCarouselModel two{u"recently-added"_s, clock};
    two.setItems(albums(5));
    two.appear();
    using Direction = AlbumCarouselModel::AnimationDirection;
    EXPECT_EQ(two.animationDirection(0, 1), Direction::backward);
    EXPECT_EQ(two.animationDirection(1, 0), Direction::forward);
    EXPECT_EQ(two.animationDirection(1, 1), Direction::forward);
    EXPECT_EQ(model.animationDirection(1, 2), Direction::forward);
    EXPECT_EQ(model.animationDirection(2, 1), Direction::backward);
    two.next();
    clock.advance(200);
    EXPECT_EQ(shownIDs(two), (QStringList{u"a5"_s, u"-"_s, u"-"_s, u"-"_s}));
}

TEST_F(AlbumCarouselFixture, PressesWithinTheStaggerCancelTheRunningOne)
{
    show(12);
    model.next();
    clock.advance(50);
    model.next();
    EXPECT_EQ(model.page(), 2);
    clock.advance(500);
    EXPECT_EQ(shownIDs(model), (QStringList{u"a9"_s, u"a10"_s, u"a11"_s, u"a12"_s}));
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(AlbumCarouselFixture, ListChangesClampThePageOrReplaceTheSlotsAtOnce)
{
    show(12);
    model.next();
    model.next();
    clock.advance(500);
    replaced.clear();

    // Shrinks below the page: clamped, animated from the previous page.
    model.setItems(albums(6));
    EXPECT_EQ(model.page(), 1);
    clock.advance(200);
    EXPECT_EQ(replaced, (QList<int>{3, 2, 1, 0}));
    EXPECT_EQ(shownIDs(model), (QStringList{u"a5"_s, u"a6"_s, u"-"_s, u"-"_s}));

    // Count changes, page still valid: at once, and a running stagger stops.
    model.previous();
    EXPECT_TRUE(model.isAnimating());
    model.setItems(albums(7));
    EXPECT_FALSE(model.isAnimating());
    EXPECT_EQ(shownIDs(model), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
    EXPECT_EQ(model.previousPage(), 0);

    // Same count, new albums: the slots keep the albums they show until the next page change.
    QSignalSpy slotChanges(model.tileModel(), &RowListModel::dataChanged);
    model.setItems(albums(7, u"b"_s));
    EXPECT_EQ(shownIDs(model), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
    EXPECT_EQ(slotChanges.count(), 0);
    model.next();
    clock.advance(200);
    EXPECT_EQ(shownIDs(model), (QStringList{u"b5"_s, u"b6"_s, u"b7"_s, u"-"_s}));
    model.select(0);

    model.setItems({});
    EXPECT_TRUE(model.isEmpty());
    EXPECT_EQ(model.page(), 0);
}

TEST_F(AlbumCarouselFixture, OnlyTheTileOfTheRequestingSectionPulsesAndActionsCarryTheAlbum)
{
    show(3);
    AlbumCarouselModel added{u"recently-added"_s, clock};
    added.setItems(albums(3));
    added.appear();
    model.setPendingPlayback(u"album-a2"_s, u"recently-played"_s);
    added.setPendingPlayback(u"album-a2"_s, u"recently-played"_s);
    EXPECT_TRUE(model.isSlotPending(1));
    EXPECT_FALSE(model.isSlotPending(0));
    EXPECT_FALSE(added.isSlotPending(1));
    EXPECT_EQ(model.maxPage(), 0);

    QList<QString> calls;
    QObject::connect(&model, &AlbumCarouselModel::selectRequested,
                     [&](const MediaAlbum &a) { calls << u"play "_s + a.id; });
    QObject::connect(&model, &AlbumCarouselModel::playNextRequested,
                     [&](const MediaAlbum &a) { calls << u"next "_s + a.id; });
    QObject::connect(&model, &AlbumCarouselModel::addToQueueRequested,
                     [&](const MediaAlbum &a) { calls << u"add "_s + a.id; });
    model.select(0);
    model.playNext(1);
    model.addToQueue(2);
    model.select(3); // an empty slot
    EXPECT_EQ(calls, (QList<QString>{u"play a1"_s, u"next a2"_s, u"add a3"_s}));
}

// What a list model tells its views, as one line per notification.
struct RowChanges {
    QStringList seen;
    explicit RowChanges(RowListModel &model)
    {
        QObject::connect(&model, &RowListModel::dataChanged,
                         [this, &model](const QModelIndex &first, const QModelIndex &, const QList<int> &roles) {
                             QStringList names;
                             for (int role : roles)
                                 names.append(QString::fromLatin1(model.roleNames().value(role)));
                             names.sort();
                             seen.append(u"row %1: %2"_s.arg(first.row()).arg(names.join(u',')));
                         });
        QObject::connect(&model, &RowListModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            seen.append(u"insert %1-%2"_s.arg(first).arg(last));
        });
        QObject::connect(&model, &RowListModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            seen.append(u"remove %1-%2"_s.arg(first).arg(last));
        });
        QObject::connect(&model, &RowListModel::modelReset, [this] { seen.append(u"reset"_s); });
    }
};

QVariantMap row(const QString &id, const QString &title) { return {{u"itemId"_s, id}, {u"title"_s, title}}; }

TEST(RowListModel, ChangesOnlyWhatChangedSoDelegatesLiveOn)
{
    struct Case {
        const char *name;
        RowListModel::Identity identity;
        QList<QVariantMap> before, after;
        QStringList notifications;
    };
    const auto position = RowListModel::Identity::position;
    const auto itemId = RowListModel::Identity::itemId;
    const QList<Case> cases{
        {"a slot shows another item",
         position,
         {row(u"a"_s, u"A"_s), row(u"b"_s, u"B"_s)},
         {row(u"a"_s, u"A"_s), row(u"c"_s, u"C"_s)},
         {u"row 1: itemId,title"_s}},
        {"slots added at the end",
         position,
         {row(u"a"_s, u"A"_s)},
         {row(u"a"_s, u"A"_s), row(u"b"_s, u"B"_s), row(u"c"_s, u"C"_s)},
         {u"insert 1-2"_s}},
        {"slots taken from the end",
         position,
         {row(u"a"_s, u"A"_s), row(u"b"_s, u"B"_s)},
         {row(u"x"_s, u"A"_s)},
         {u"row 0: itemId"_s, u"remove 1-1"_s}},
        {"the same rows", position, {row(u"a"_s, u"A"_s)}, {row(u"a"_s, u"A"_s)}, {}},
        {"same items, one renamed",
         itemId,
         {row(u"a"_s, u"A"_s), row(u"b"_s, u"B"_s)},
         {row(u"a"_s, u"A"_s), row(u"b"_s, u"Bee"_s)},
         {u"row 1: title"_s}},
        {"other items",
         itemId,
         {row(u"a"_s, u"A"_s), row(u"b"_s, u"B"_s)},
         {row(u"b"_s, u"B"_s), row(u"a"_s, u"A"_s)},
         {u"reset"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RowListModel model({"itemId", "title"}, c.identity);
        model.setRows(c.before);
        RowChanges changes(model);
        model.setRows(c.after);
        EXPECT_EQ(changes.seen, c.notifications);
        EXPECT_EQ(model.rows(), c.after);
        ASSERT_EQ(model.rowCount(), c.after.size());
        EXPECT_EQ(model.data(model.index(0), Qt::UserRole + 1), c.after.first().value(u"title"_s));
    }
}

TEST(PendingPulse, ShrinksAtOnceSwingsEverySixHundredMillisecondsAndRestartsForAnotherElement)
{
    ManualClock clock;
    PendingPulse pulse(clock);
    QList<bool> phases;
    QObject::connect(&pulse, &PendingPulse::shrunkChanged, [&] { phases.append(pulse.isShrunk()); });
    pulse.setPulsingKey(u"album-1"_s);
    EXPECT_TRUE(pulse.isShrunk(u"album-1"_s));
    EXPECT_FALSE(pulse.isShrunk(u"album-2"_s));
    clock.advance(599);
    EXPECT_EQ(phases, QList<bool>{true});
    clock.advance(1);
    clock.advance(600);
    EXPECT_EQ(phases, (QList<bool>{true, false, true}));
    clock.advance(600); // grown back
    pulse.setPulsingKey(u"album-2"_s);
    EXPECT_TRUE(pulse.isShrunk(u"album-2"_s));
    pulse.setPulsingKey(QString());
    EXPECT_FALSE(pulse.isShrunk());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(phases, (QList<bool>{true, false, true, false, true, false}));
}

TEST_F(AlbumCarouselFixture, APendingTileSwingsInPlaceAndAPageChangeReplacesOneSlotAtATime)
{
    show(8);
    RowChanges changes(*model.tileModel());
    model.setPendingPlayback(u"album-a2"_s, u"recently-played"_s);
    EXPECT_EQ(changes.seen, QStringList{u"row 1: isPending,isShrunk"_s});
    EXPECT_TRUE(model.tiles().row(1).value(u"isShrunk"_s).toBool());
    clock.advance(PendingPulse::kIntervalMs);
    EXPECT_FALSE(model.tiles().row(1).value(u"isShrunk"_s).toBool());
    clock.advance(PendingPulse::kIntervalMs);
    // The request ends: the tile grows back where it is.
    model.setPendingPlayback(std::nullopt, std::nullopt);
    EXPECT_EQ(changes.seen,
              (QStringList{u"row 1: isPending,isShrunk"_s, u"row 1: isShrunk"_s, u"row 1: isShrunk"_s,
                           u"row 1: isPending,isShrunk"_s}));
    EXPECT_EQ(clock.pendingTimers(), 0);

    // Each step of the stagger changes its own slot, and counts it as an animated replacement
    // (two pages: 0 to 1 runs backward).
    changes.seen.clear();
    model.next();
    clock.advance(3 * AlbumCarouselModel::kSlotStaggerMs);
    const QString replaced = u"itemId,replacement,title"_s;
    EXPECT_EQ(changes.seen,
              (QStringList{u"row 3: "_s + replaced, u"row 2: "_s + replaced, u"row 1: "_s + replaced,
                           u"row 0: "_s + replaced}));
    EXPECT_EQ(model.tiles().row(2).value(u"replacement"_s), 1);

    // A pending album moved to another slot by a page change is another element: it starts
    // its pulse afresh there.
    model.setPendingPlayback(u"album-a6"_s, u"recently-played"_s);
    clock.advance(PendingPulse::kIntervalMs);
    EXPECT_FALSE(model.tiles().row(1).value(u"isShrunk"_s).toBool());
    model.setItems(albums(5)); // the page stays, the slots change at once
    EXPECT_EQ(shownIDs(model), (QStringList{u"a5"_s, u"-"_s, u"-"_s, u"-"_s}));
    EXPECT_EQ(model.tiles().row(0).value(u"replacement"_s), 1);
}

// Playlist and station grids

TEST(GridCarousel, PagesWithoutWrapAndClampsWhenTheListShrinks)
{
    GridCarouselModel stations(GridCarouselModel::Kind::stations);
    QList<MediaStation> six;
    for (int index = 1; index <= 6; ++index)
        six.append(MediaStation{u"s%1"_s.arg(index), u"Station %1"_s.arg(index), u"/key"_s});
    stations.setStations(six);
    EXPECT_TRUE(stations.isPreviousDisabled());
    stations.next();
    EXPECT_EQ(stations.slotIDs(), (QStringList{u"s5"_s, u"s6"_s, QString(), QString()}));
    EXPECT_TRUE(stations.isNextDisabled());
    stations.next();
    EXPECT_EQ(stations.page(), 1);

    GridCarouselModel playlists(GridCarouselModel::Kind::playlists);
    QList<MediaPlaylist> nine;
    for (int index = 1; index <= 9; ++index)
        nine.append(MediaPlaylist{u"p%1"_s.arg(index), u"List"_s, index == 1 ? 1 : 3});
    playlists.setPlaylists(nine);
    playlists.next();
    playlists.next();
    EXPECT_EQ(playlists.page(), 2);
    playlists.setPlaylists(nine.mid(0, 3));
    EXPECT_EQ(playlists.page(), 0);
    EXPECT_EQ(playlists.tiles().row(0).value(u"subtitle"_s), u"1 track"_s);
    EXPECT_EQ(playlists.tiles().row(1).value(u"subtitle"_s), u"3 tracks"_s);

    // Same count, new contents: shown at once.
    QList<MediaPlaylist> renamed = nine.mid(0, 3);
    renamed[0].id = u"q1"_s;
    playlists.setPlaylists(renamed);
    EXPECT_EQ(playlists.slotIDs().first(), u"q1"_s);

    playlists.setPendingPlayback(u"playlist-q1"_s, std::nullopt);
    EXPECT_TRUE(playlists.isSlotPending(0));
    stations.setPendingPlayback(u"station-s5"_s, std::nullopt);
    EXPECT_TRUE(stations.isSlotPending(0));

    QStringList calls;
    QObject::connect(&stations, &GridCarouselModel::stationPlayNextRequested,
                     [&](const MediaStation &s) { calls << u"next "_s + s.id; });
    QObject::connect(&stations, &GridCarouselModel::stationAddToQueueRequested,
                     [&](const MediaStation &s) { calls << u"add "_s + s.id; });
    stations.playNext(1);
    stations.addToQueue(0);
    stations.addToQueue(2);
    EXPECT_EQ(calls, (QStringList{u"next s6"_s, u"add s5"_s}));
}

// Now-playing card

struct NowPlayingFixture : ::testing::Test {
    NowPlayingCardModel card;
    QList<double> seeks;
    NowPlayingCardInputs inputs;

    void SetUp() override
    {
        card.setArtworkSource([](const std::optional<QUrl> &) { return QString(); });
        QObject::connect(&card, &NowPlayingCardModel::seekRequested, [this](double value) { seeks.append(value); });
        inputs.playbackState = PlaybackState::playing;
        inputs.playbackDuration = 200;
        inputs.playbackPosition = 20;
        inputs.playbackProgress = 0.1;
        inputs.canSeek = true;
        card.setInputs(inputs);
    }
    void tick(double position)
    {
        inputs.playbackPosition = position;
        inputs.playbackProgress = position / inputs.playbackDuration;
        card.setInputs(inputs);
    }
};

TEST_F(NowPlayingFixture, ADragPreviewsItsTargetAndSeeksOnceWhenItEnds)
{
    card.setSliderEditing(true);
    EXPECT_TRUE(card.isSeeking());
    card.moveSlider(0.3);
    tick(21); // the engine's tick moves neither the slider nor the elapsed time
    card.moveSlider(0.5);
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.5);
    EXPECT_EQ(card.elapsedText(), u"1:40"_s);
    EXPECT_TRUE(seeks.isEmpty());

    card.setSliderEditing(false);
    EXPECT_EQ(seeks, QList<double>{0.5});
    EXPECT_FALSE(card.isSeeking());
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.105);
    EXPECT_EQ(card.elapsedText(), u"0:21"_s);
}

TEST_F(NowPlayingFixture, AnArrowKeyOnTheSliderSeeksOnceAtOnce)
{
    card.stepSlider(0.2);
    card.stepSlider(0.3);
    EXPECT_EQ(seeks, (QList<double>{0.2, 0.3}));
    EXPECT_FALSE(card.isSeeking());

    inputs.canSeek = false;
    card.setInputs(inputs);
    card.stepSlider(0.6);
    EXPECT_EQ(seeks.size(), 2);
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.1);
}

TEST_F(NowPlayingFixture, WithoutSeekingTheSliderGoesBackAndNothingSeeks)
{
    card.setSliderEditing(true);
    card.moveSlider(0.8);
    inputs.canSeek = false;
    card.setInputs(inputs);
    card.setSliderEditing(false);
    EXPECT_TRUE(seeks.isEmpty());
    EXPECT_FALSE(card.isSeeking());
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.1);

    card.moveSlider(0.4); // ignored while the item cannot seek
    EXPECT_FALSE(card.isSeeking());
    EXPECT_DOUBLE_EQ(card.sliderPosition(), 0.1);
}

TEST_F(NowPlayingFixture, PlaceholderBufferingAndUnresolvedDuration)
{
    NowPlayingCardModel empty;
    empty.setArtworkSource([](const std::optional<QUrl> &) { return QString(); });
    EXPECT_EQ(empty.trackName(), u"Unknown Track"_s);
    EXPECT_EQ(empty.artistName(), u"Unknown Artist"_s);
    EXPECT_EQ(empty.albumName(), u"Unknown Album"_s);
    EXPECT_EQ(empty.elapsedText(), u"0:00"_s);
    EXPECT_EQ(empty.durationText(), u"0:00"_s);
    EXPECT_FALSE(empty.canSeek());
    EXPECT_EQ(empty.playPauseSymbol(), u"play.fill"_s);
    EXPECT_EQ(empty.playPauseHelp(), u"Play"_s);
    EXPECT_EQ(empty.trackNumberLabel(), std::nullopt);

    EXPECT_EQ(card.playPauseSymbol(), u"pause.fill"_s);
    EXPECT_EQ(card.playPauseHelp(), u"Pause"_s);
    inputs.playbackState = PlaybackState::buffering;
    inputs.playbackDuration = 0;
    inputs.canSeek = false;
    card.setInputs(inputs);
    EXPECT_TRUE(card.isBuffering());
    EXPECT_EQ(card.playPauseSymbol(), u"play.fill"_s);
    EXPECT_EQ(card.playPauseHelp(), u"Play"_s);
    EXPECT_EQ(card.durationText(), u"0:00"_s);
    EXPECT_EQ(card.elapsedText(), u"0:20"_s);
}

TEST_F(NowPlayingFixture, EqualInputsDoNotRedrawAndTheAudioPopoverRefreshesOnEachOpening)
{
    QSignalSpy changed(&card, &NowPlayingCardModel::changed);
    card.setInputs(inputs);
    EXPECT_EQ(changed.count(), 0);
    tick(20.5);
    EXPECT_EQ(changed.count(), 1);

    QSignalSpy refreshes(&card, &NowPlayingCardModel::showAudioControlsRequested);
    card.setAudioPanelExpanded(true);
    card.setAudioPanelExpanded(false);
    card.setAudioPanelExpanded(true);
    EXPECT_EQ(refreshes.count(), 2);

    inputs.audioOutputDevices = {{u"sink-a"_s, u"Speakers"_s}, {u"sink-b"_s, u"Headphones"_s}};
    inputs.selectedAudioOutputDeviceUID = u"sink-b"_s;
    card.setInputs(inputs);
    EXPECT_EQ(card.outputDeviceNames(), (QStringList{u"System Default"_s, u"Speakers"_s, u"Headphones"_s}));
    EXPECT_EQ(card.selectedOutputDeviceIndex(), 2);
    QList<std::optional<QString>> chosen;
    QObject::connect(&card, &NowPlayingCardModel::selectAudioOutputDeviceRequested,
                     [&](std::optional<QString> uid) { chosen.append(uid); });
    card.selectOutputDevice(0);
    card.selectOutputDevice(1);
    EXPECT_EQ(chosen, (QList<std::optional<QString>>{std::nullopt, u"sink-a"_s}));
}

// Help texts

TEST(HelpTagState, ShowsWhileHoveredAndNotAgainAfterAPressUntilThePointerLeaves)
{
    HelpTagState tag;
    enum Input { hover, press };
    const struct {
        const char *step;
        Input input;
        bool value;
        bool shown;
    } steps[] = {
        {"pointer enters", hover, true, true},
        {"pressed", press, true, false},
        {"released over the control", press, false, false},
        {"pointer leaves", hover, false, false},
        {"pointer enters again", hover, true, true},
        {"pressed again", press, true, false},
        {"dragged out", hover, false, false},
        {"released outside", press, false, false},
        {"back in", hover, true, true},
    };
    for (const auto &step : steps) {
        if (step.input == hover)
            tag.setHovered(step.value);
        else
            tag.setPressed(step.value);
        EXPECT_EQ(tag.shown(), step.shown) << step.step;
    }
}

// Play queue list

struct QueueListFixture : ::testing::Test {
    ManualClock clock;
    PlayQueueListModel list{clock};

    void setQueue(QList<MediaTrack> tracks, std::optional<QString> current)
    {
        PlayQueueListInputs inputs = list.inputs();
        inputs.visiblePlayQueue = std::move(tracks);
        inputs.currentTrackID = std::move(current);
        list.setInputs(inputs);
    }
    QStringList rows(int role) const
    {
        QStringList values;
        for (int row = 0; row < list.rowCount(); ++row)
            values.append(list.data(list.index(row), role).toString());
        return values;
    }
};

TEST_F(QueueListFixture, NumbersFromTheCurrentTrackAndFoldsPlayedTracks)
{
    setQueue({track(u"1"_s), track(u"2"_s), track(u"3"_s), track(u"4"_s, 185'000), track(u"5"_s, 3'723'000)}, u"4"_s);
    EXPECT_EQ(list.currentTrackIndex(), 3);
    EXPECT_TRUE(list.showsPlayedTracksButton());
    EXPECT_EQ(rows(PlayQueueListModel::TrackIDRole), (QStringList{u"4"_s, u"5"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{u"1"_s, u"2"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::DurationRole), (QStringList{u"3:05"_s, u"1:02:03"_s}));
    EXPECT_TRUE(list.canClearUpcomingTracks());

    list.togglePlayedTracks();
    EXPECT_EQ(rows(PlayQueueListModel::TrackIDRole).size(), 5);
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{QString(), QString(), QString(), u"1"_s, u"2"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::IsUpcomingRole),
              (QStringList{u"false"_s, u"false"_s, u"false"_s, u"false"_s, u"true"_s}));

    QStringList selected;
    QObject::connect(&list, &PlayQueueListModel::selectTrackRequested, [&](const QString &id) { selected << id; });
    list.selectTrack(1, u"2"_s); // a played track: folds again, then plays it
    EXPECT_EQ(selected, QStringList{u"2"_s});
    EXPECT_FALSE(list.showsPlayedTracks());
}

TEST_F(QueueListFixture, ARowActsOnTheTrackItShowedWhenPressedWhereverTheListMovedIt)
{
    QStringList removed;
    QStringList selected;
    QObject::connect(&list, &PlayQueueListModel::removeTrackRequested, [&](const QString &id) { removed << id; });
    QObject::connect(&list, &PlayQueueListModel::selectTrackRequested, [&](const QString &id) { selected << id; });
    const QList<MediaTrack> queue{track(u"1"_s), track(u"2"_s), track(u"3"_s), track(u"4"_s)};
    struct Case {
        const char *label;
        std::optional<QString> currentAfterPress; // the track playing when the button is let go
        QStringList removed;
    };
    const Case cases[] = {
        {"the list stood still", u"1"_s, {u"3"_s}},
        // Track 1 ended: track 3 moved from row 2 to row 1, track 4 lies in row 2 now.
        {"the played track folded away", u"2"_s, {u"3"_s}},
        // The pressed track started playing meanwhile: it is no longer upcoming.
        {"the pressed track became current", u"3"_s, {}},
        {"the pressed track left the queue", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        setQueue(queue, u"1"_s);
        removed.clear();
        // Row 2 showed track 3 at the press.
        ASSERT_EQ(list.data(list.index(2), PlayQueueListModel::TrackIDRole).toString(), u"3"_s);
        if (c.currentAfterPress)
            setQueue(queue, c.currentAfterPress);
        else
            setQueue({track(u"1"_s), track(u"2"_s), track(u"4"_s)}, u"1"_s);
        list.removeTrack(2, u"3"_s);
        EXPECT_EQ(removed, c.removed) << c.label;
    }

    // A title pressed before the list moved selects the track it showed.
    setQueue(queue, u"1"_s);
    setQueue(queue, u"2"_s);
    list.selectTrack(2, u"3"_s);
    EXPECT_EQ(selected, QStringList{u"3"_s});
}

TEST_F(QueueListFixture, EdgeCasesOfTheCurrentIndex)
{
    // No current track: every row from 1, none upcoming, nothing to clear, no fold button.
    setQueue({track(u"1"_s), track(u"2"_s)}, std::nullopt);
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{u"1"_s, u"2"_s}));
    EXPECT_FALSE(list.hasUpcomingTracks());
    EXPECT_FALSE(list.showsPlayedTracksButton());
    EXPECT_FALSE(list.isUpcomingTrack(u"2"_s));

    // Current first; current last.
    setQueue({track(u"1"_s), track(u"2"_s)}, u"1"_s);
    EXPECT_FALSE(list.showsPlayedTracksButton());
    EXPECT_EQ(rows(PlayQueueListModel::IsCurrentRole), (QStringList{u"true"_s, u"false"_s}));
    setQueue({track(u"1"_s), track(u"2"_s)}, u"2"_s);
    EXPECT_FALSE(list.canClearUpcomingTracks());

    // The same id twice: each row has its own number and state. Without the queue's index
    // the first copy is the current one; with it, the copy that plays.
    setQueue({track(u"x"_s), track(u"y"_s), track(u"x"_s)}, u"x"_s);
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::IsCurrentRole), (QStringList{u"true"_s, u"false"_s, u"false"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::IsUpcomingRole), (QStringList{u"false"_s, u"true"_s, u"true"_s}));
    PlayQueueListInputs second = list.inputs();
    second.currentQueueIndex = 2;
    list.setInputs(second);
    list.togglePlayedTracks();
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{QString(), QString(), u"1"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::IsCurrentRole), (QStringList{u"false"_s, u"false"_s, u"true"_s}));
    list.togglePlayedTracks();
    EXPECT_EQ(list.relativeQueueOrder(u"missing"_s), std::nullopt);

    // Empty states by source.
    setQueue({}, std::nullopt);
    EXPECT_EQ(list.emptyStateText(),
              u"Start playback from an album, playlist, or station to create an editable queue."_s);
    list.setLocalMode(true);
    EXPECT_EQ(list.emptyStateText(), u"No tracks in queue."_s);
}

// What the list told its views, one line per change of rows.
struct RowSignalLog {
    explicit RowSignalLog(QAbstractItemModel &model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            lines << u"inserted %1-%2"_s.arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            lines << u"removed %1-%2"_s.arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex &, int first, int, const QModelIndex &, int to) {
                             lines << u"moved %1 before %2"_s.arg(first).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { lines << u"reset"_s; });
    }
    QStringList lines;
};

QList<MediaTrack> tracksNamed(const QString &ids)
{
    QList<MediaTrack> tracks;
    for (const QString &id : ids.split(u' ', Qt::SkipEmptyParts))
        tracks.append(track(id));
    return tracks;
}

TEST_F(QueueListFixture, QueueChangesReachTheViewAsRowChangesNeverAsAReset)
{
    const struct {
        const char *name;
        QString before;
        QString current;
        bool showsPlayed;
        QString after;
        QString currentAfter;
        QStringList signalLines;
        QString rowsAfter;
    } cases[] = {
        {"an upcoming track moved down",
         u"c u1 u2 u3 u4"_s,
         u"c"_s,
         false,
         u"c u2 u3 u1 u4"_s,
         u"c"_s,
         {u"moved 1 before 4"_s},
         u"c u2 u3 u1 u4"_s},
        {"an upcoming track moved up",
         u"c u1 u2 u3 u4"_s,
         u"c"_s,
         false,
         u"c u4 u1 u2 u3"_s,
         u"c"_s,
         {u"moved 4 before 1"_s},
         u"c u4 u1 u2 u3"_s},
        {"tracks added at the end",
         u"c u1 u2"_s,
         u"c"_s,
         false,
         u"c u1 u2 s1 s2"_s,
         u"c"_s,
         {u"inserted 3-4"_s},
         u"c u1 u2 s1 s2"_s},
        {"an upcoming track removed",
         u"c u1 u2 u3"_s,
         u"c"_s,
         false,
         u"c u1 u3"_s,
         u"c"_s,
         {u"removed 2-2"_s},
         u"c u1 u3"_s},
        {"the upcoming tracks cleared", u"p c u1 u2 u3"_s, u"c"_s, false, u"p c"_s, u"c"_s, {u"removed 1-3"_s}, u"c"_s},
        {"the track ended, played tracks folded",
         u"p c u1 u2"_s,
         u"c"_s,
         false,
         u"p c u1 u2"_s,
         u"u1"_s,
         {u"removed 0-0"_s},
         u"u1 u2"_s},
        {"the track ended, played tracks shown",
         u"p c u1 u2"_s,
         u"c"_s,
         true,
         u"p c u1 u2"_s,
         u"u1"_s,
         {},
         u"p c u1 u2"_s},
        {"previous track, played tracks folded",
         u"p c u1"_s,
         u"c"_s,
         false,
         u"p c u1"_s,
         u"p"_s,
         {u"inserted 0-0"_s},
         u"p c u1"_s},
        {"another queue",
         u"c u1 u2"_s,
         u"c"_s,
         false,
         u"a b"_s,
         u"a"_s,
         {u"removed 0-2"_s, u"inserted 0-1"_s},
         u"a b"_s},
        {"two tracks swapped",
         u"c u1 u2 u3 u4"_s,
         u"c"_s,
         false,
         u"c u3 u2 u1 u4"_s,
         u"c"_s,
         {u"removed 1-3"_s, u"inserted 1-3"_s},
         u"c u3 u2 u1 u4"_s},
        {"the queue emptied", u"c u1"_s, u"c"_s, false, QString(), QString(), {u"removed 0-1"_s}, QString()},
        {"a track queued twice, its later copy removed",
         u"x c x u1"_s,
         u"c"_s,
         false,
         u"x c u1"_s,
         u"c"_s,
         {u"removed 1-1"_s},
         u"c u1"_s},
    };
    for (const auto &c : cases) {
        PlayQueueListModel model(clock);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        PlayQueueListInputs inputs;
        inputs.visiblePlayQueue = tracksNamed(c.before);
        inputs.currentTrackID = c.current;
        model.setInputs(inputs);
        if (c.showsPlayed)
            model.togglePlayedTracks();
        RowSignalLog log(model);
        inputs.visiblePlayQueue = tracksNamed(c.after);
        inputs.currentTrackID = c.currentAfter.isEmpty() ? std::nullopt : std::optional(c.currentAfter);
        model.setInputs(inputs);
        EXPECT_EQ(log.lines, c.signalLines) << c.name;
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.data(model.index(row), PlayQueueListModel::TrackIDRole).toString();
        EXPECT_EQ(shown.join(u' '), c.rowsAfter) << c.name;
    }
}

// The queue edits its own list in place when nothing else holds it, as the queue manager does;
// the list shown follows each edit with the rows moved, removed or inserted, in a list of its
// own equal to the queue's, so that the queue's next edit again needs no copy of every track.
// The row of a drag under way elsewhere keeps its index throughout.
TEST_F(QueueListFixture, TheListShownFollowsEachEditWithoutHoldingTheQueuesList)
{
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QueueDragModel drag(&list);
    QList<MediaTrack> queue = tracksNamed(u"p c u1 u2 u3 u4 u5"_s);
    const auto publish = [&] {
        PlayQueueListInputs inputs;
        inputs.visiblePlayQueue = queue;
        inputs.currentTrackID = u"c"_s;
        inputs.currentQueueIndex = 1;
        list.setInputs(std::move(inputs));
    };
    publish();
    ASSERT_TRUE(drag.startDrag(5));
    const QPersistentModelIndex dragged = list.index(5);
    const auto moveTo = [](int from, int before) {
        return [from, before](QList<MediaTrack> &tracks) {
            const MediaTrack moved = tracks.takeAt(from);
            tracks.insert(before > from ? before - 1 : before, moved);
        };
    };
    const struct {
        const char *name;
        std::function<void(QList<MediaTrack> &)> edit;
        QString rows;
        QStringList signalLines;
    } steps[] = {
        {"moved down", moveTo(2, 5), u"c u2 u3 u1 u4 u5"_s, {u"moved 1 before 4"_s}},
        {"moved up", moveTo(5, 2), u"c u4 u2 u3 u1 u5"_s, {u"moved 4 before 1"_s}},
        {"removed", [](QList<MediaTrack> &tracks) { tracks.removeAt(4); }, u"c u4 u2 u1 u5"_s, {u"removed 3-3"_s}},
        {"inserted after the current track",
         [](QList<MediaTrack> &tracks) { tracks.insert(2, 2, track(u"s1"_s)); },
         u"c s1 s1 u4 u2 u1 u5"_s,
         {u"inserted 1-2"_s}},
        {"moved to the end", moveTo(3, 8), u"c s1 u4 u2 u1 u5 s1"_s, {u"moved 2 before 7"_s}},
        {"retitled", [](QList<MediaTrack> &tracks) { tracks[4].title = u"Another"_s; }, u"c s1 u4 u2 u1 u5 s1"_s, {}},
    };
    RowSignalLog log(list);
    for (int i = 0; i < int(std::size(steps)); ++i) {
        const auto &step = steps[i];
        SCOPED_TRACE(step.name);
        // The first edit finds the list shown sharing the queue's list; none after it does.
        if (i > 0) {
            EXPECT_TRUE(queue.isDetached());
        }
        step.edit(queue);
        log.lines.clear();
        publish();
        EXPECT_EQ(log.lines, step.signalLines);
        EXPECT_EQ(rows(PlayQueueListModel::TrackIDRole).join(u' '), step.rows);
        EXPECT_EQ(list.inputs().visiblePlayQueue, queue);
        ASSERT_TRUE(dragged.isValid());
        EXPECT_EQ(dragged.data(PlayQueueListModel::TrackIDRole).toString(), u"u5"_s);
    }
    EXPECT_TRUE(queue.isDetached());
    EXPECT_EQ(rows(PlayQueueListModel::TitleRole).at(3), u"Another"_s);
}

TEST_F(QueueListFixture, FoldingThePlayedTracksInsertsAndRemovesTheirRows)
{
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    setQueue(tracksNamed(u"p1 p2 c u1"_s), u"c"_s);
    RowSignalLog log(list);
    list.togglePlayedTracks();
    list.togglePlayedTracks();
    list.togglePlayedTracks();
    list.selectTrack(0, u"p1"_s); // folds before it asks for the track
    EXPECT_EQ(log.lines, (QStringList{u"inserted 0-1"_s, u"removed 0-1"_s, u"inserted 0-1"_s, u"removed 0-1"_s}));
}

TEST_F(QueueListFixture, ATrackShownOtherwiseChangesInPlaceAndNumbersFollowTheCurrentTrack)
{
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    setQueue(tracksNamed(u"p c u1 u2"_s), u"c"_s);
    list.togglePlayedTracks();
    RowSignalLog log(list);
    QList<std::pair<int, int>> changed;
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &to) {
        changed.append({from.row(), to.row()});
    });
    QList<MediaTrack> renamed = tracksNamed(u"p c u1 u2"_s);
    renamed[2].title = u"Another title"_s;
    setQueue(renamed, u"u1"_s);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(changed, (QList<std::pair<int, int>>{{2, 2}, {0, 3}}));
    EXPECT_EQ(rows(PlayQueueListModel::TitleRole).at(2), u"Another title"_s);
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{QString(), QString(), u"1"_s, u"2"_s}));
}

// A drag keeps its row while the queue moves on around it: the view's delegate for the row
// (and the drag it runs) lives as long as the row's index does.
TEST_F(QueueListFixture, ADragUnderWayKeepsItsRowWhenTheTrackEndsOrTheQueueChangesElsewhere)
{
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QueueDragModel drag(&list);
    setQueue(tracksNamed(u"p c u1 u2 u3"_s), u"c"_s);
    list.togglePlayedTracks();
    ASSERT_TRUE(drag.startDrag(4));
    const QPersistentModelIndex dragged = list.index(4);
    RowSignalLog log(list);

    // The track ends: the next one plays, the rows stay where they are.
    setQueue(tracksNamed(u"p c u1 u2 u3"_s), u"u1"_s);
    EXPECT_TRUE(log.lines.isEmpty());
    ASSERT_TRUE(dragged.isValid());
    EXPECT_EQ(dragged.data(PlayQueueListModel::TrackIDRole).toString(), u"u3"_s);
    EXPECT_TRUE(drag.isDragging());
    EXPECT_TRUE(drag.hoverRow(3, 5));
    EXPECT_EQ(drag.previewTrackIDs(), (QStringList{u"p"_s, u"c"_s, u"u1"_s, u"u3"_s, u"u2"_s}));

    // Tracks join at the end: the drag ends (its preview no longer matches), its row stays.
    setQueue(tracksNamed(u"p c u1 u2 u3 s1"_s), u"u1"_s);
    EXPECT_EQ(log.lines, QStringList{u"inserted 5-5"_s});
    ASSERT_TRUE(dragged.isValid());
    EXPECT_EQ(dragged.row(), 4);
}

TEST_F(QueueListFixture, TheBusyIndicatorLingersAQuarterSecond)
{
    list.appear();
    EXPECT_FALSE(list.isQueueActivityIndicatorVisible());
    PlayQueueListInputs inputs;
    inputs.isQueueOperationInProgress = true;
    list.setInputs(inputs);
    EXPECT_TRUE(list.isQueueActivityIndicatorVisible());
    EXPECT_FALSE(list.canClearUpcomingTracks());
    clock.advance(100);
    inputs.isQueueOperationInProgress = false;
    list.setInputs(inputs);
    clock.advance(100);
    inputs.isQueueReorderSyncInProgress = true; // busy again within the delay: stays on
    list.setInputs(inputs);
    clock.advance(300);
    EXPECT_TRUE(list.isQueueActivityIndicatorVisible());
    inputs.isQueueReorderSyncInProgress = false;
    list.setInputs(inputs);
    clock.advance(249);
    EXPECT_TRUE(list.isQueueActivityIndicatorVisible());
    clock.advance(1);
    EXPECT_FALSE(list.isQueueActivityIndicatorVisible());
}

// Queue tab import

struct FakeImportTarget : LocalImportTarget {
    bool localMode = true;
    bool current = false;
    QStringList calls;
    bool isLocalMode() const override { return localMode; }
    bool hasCurrentTrack() const override { return current; }
    void playLocalTracks(QList<MediaTrack> tracks) override { calls << u"play %1"_s.arg(tracks.size()); }
    void insertLocalTracksNext(QList<MediaTrack> tracks) override { calls << u"next %1"_s.arg(tracks.size()); }
    void appendLocalTracks(QList<MediaTrack> tracks) override { calls << u"append %1"_s.arg(tracks.size()); }
};

struct ImportFixture : ::testing::Test {
    ManualClock clock;
    FakeImportTarget target;
    LocalFileImportResult nextResult;
    std::optional<LocalFileImportResult> dialogResult;
    QList<QList<QUrl>> built;
    std::unique_ptr<QueueImportModel> model;
    QList<bool> dialog;

    void SetUp() override
    {
        LocalImportSource source;
        source.selectFilesAndFolders = [this](FileChooser::Selection) -> QCoro::Task<LocalFileImportResult> {
            co_return dialogResult.value_or(LocalFileImportResult::empty());
        };
        source.buildTracks = [this](QList<QUrl> urls) -> QCoro::Task<LocalFileImportResult> {
            built.append(urls);
            co_return nextResult;
        };
        model = std::make_unique<QueueImportModel>(target, source, clock);
        QObject::connect(model.get(), &QueueImportModel::fileDialogChanged, [this](bool open) { dialog.append(open); });
    }
    static LocalFileImportResult result(int tracks, int unsupported)
    {
        LocalFileImportResult r;
        for (int index = 0; index < tracks; ++index)
            r.tracks.append(track(QString::number(index)));
        r.unsupportedCount = unsupported;
        return r;
    }
    static QList<QUrl> files() { return {QUrl::fromLocalFile(u"/music/a.flac"_s), QUrl::fromLocalFile(u"/music/b"_s)}; }
};

TEST_F(ImportFixture, WithATrackPlayingTheCardAsksAndEachActionClosesIt)
{
    target.current = true;
    nextResult = result(3, 1);
    ASSERT_TRUE(model->dropFiles(files()));
    ASSERT_TRUE(model->isImportDestinationPresented());
    EXPECT_EQ(model->importDestinationMessage(), u"3 tracks ready. 1 unsupported file skipped."_s);
    EXPECT_TRUE(model->canAddNext());
    EXPECT_FALSE(model->hasImportFeedback());
    EXPECT_EQ(built.size(), 1);

    const std::pair<void (QueueImportModel::*)(), QString> actions[]
        = {{&QueueImportModel::playPending, u"play 3"_s},
           {&QueueImportModel::addPendingNext, u"next 3"_s},
           {&QueueImportModel::appendPending, u"append 3"_s}};
    for (const auto &[action, call] : actions) {
        target.calls.clear();
        model->presentImportActions(result(3, 1));
        (model.get()->*action)();
        EXPECT_EQ(target.calls, QStringList{call});
        EXPECT_FALSE(model->isImportDestinationPresented());
        EXPECT_TRUE(model->pendingImportTracks().isEmpty());
    }

    model->presentImportActions(result(1, 0));
    EXPECT_EQ(model->importDestinationMessage(), u"1 track ready."_s);
    model->presentImportActions(result(2, 4));
    EXPECT_EQ(model->importDestinationMessage(), u"2 tracks ready. 4 unsupported files skipped."_s);
    target.current = false; // the queue lost its current track
    EXPECT_FALSE(model->canAddNext());
    target.calls.clear();
    model->addPendingNext();
    EXPECT_TRUE(target.calls.isEmpty());
    model->clearPendingImport();
    EXPECT_TRUE(target.calls.isEmpty());
}

TEST_F(ImportFixture, WithNothingCurrentTracksPlayAtOnceAndNoticesLastTwoAndAHalfSeconds)
{
    nextResult = result(2, 1);
    model->dropFiles(files());
    EXPECT_EQ(target.calls, QStringList{u"play 2"_s});
    EXPECT_FALSE(model->isImportDestinationPresented());
    EXPECT_EQ(model->importFeedback(), u"Unsupported audio files skipped."_s);
    clock.advance(2499);
    EXPECT_TRUE(model->hasImportFeedback());
    clock.advance(1);
    EXPECT_FALSE(model->hasImportFeedback());

    // Only unsupported files: the notice, the queue untouched.
    target.calls.clear();
    nextResult = result(0, 2);
    model->dropFiles(files());
    EXPECT_TRUE(target.calls.isEmpty());
    EXPECT_EQ(model->importFeedback(), u"Unsupported audio files skipped."_s);

    // A different notice replaces it and keeps its full time.
    clock.advance(2000);
    model->dropFiles({QUrl(u"https://example.com/a.mp3"_s)});
    EXPECT_EQ(model->importFeedback(), u"No files found in drop."_s);
    clock.advance(2000);
    EXPECT_EQ(model->importFeedback(), u"No files found in drop."_s);
    clock.advance(500);
    EXPECT_FALSE(model->hasImportFeedback());

    // The same notice twice: gone when the first one's time is up.
    model->showImportFeedback(u"No files found in drop."_s);
    clock.advance(1000);
    model->showImportFeedback(u"No files found in drop."_s);
    clock.advance(1500);
    EXPECT_FALSE(model->hasImportFeedback());

    // Nothing at all: nothing happens.
    nextResult = result(0, 0);
    model->dropFiles(files());
    EXPECT_FALSE(model->hasImportFeedback());
    EXPECT_FALSE(model->isImportDestinationPresented());
}

TEST_F(ImportFixture, DropsOutsideLocalFilesAreRefusedAndTheDialogIsBracketed)
{
    target.localMode = false;
    model->setDropTargeted(true);
    EXPECT_FALSE(model->showsDropHighlight());
    EXPECT_FALSE(model->dropFiles(files()));
    EXPECT_TRUE(built.isEmpty());
    EXPECT_FALSE(model->isDropTargeted());

    target.localMode = true;
    model->setDropTargeted(true);
    EXPECT_TRUE(model->showsDropHighlight());

    // Cancelled dialog: true then false, nothing else.
    awaitTask(model->chooseLocalFiles(FileChooser::Selection::files));
    EXPECT_EQ(dialog, (QList<bool>{true, false}));
    EXPECT_TRUE(target.calls.isEmpty());
    EXPECT_FALSE(model->hasImportFeedback());

    dialogResult = result(4, 0);
    awaitTask(model->chooseLocalFiles(FileChooser::Selection::folders));
    EXPECT_EQ(target.calls, QStringList{u"play 4"_s});
}

TEST_F(ImportFixture, APanelRebuiltWhileTheDialogIsOpenStillReportsTheDialogClosed)
{
    // The dialog stays up until the clock says the user is done with it.
    LocalImportSource slowDialog;
    slowDialog.selectFilesAndFolders = [this](FileChooser::Selection) -> QCoro::Task<LocalFileImportResult> {
        co_await sleepFor(clock, 5000);
        co_return result(2, 0);
    };
    auto chooser = std::make_unique<QueueImportModel>(target, slowDialog, clock);
    QList<bool> bracket;
    QObject::connect(chooser.get(), &QueueImportModel::fileDialogChanged, [&](bool open) { bracket.append(open); });
    QCoro::Task<> choosing = chooser->chooseLocalFiles(FileChooser::Selection::files);
    EXPECT_EQ(bracket, QList<bool>{true});

    // The panel opens again: its views are made afresh while the dialog is still on screen.
    chooser.reset();
    EXPECT_EQ(bracket, (QList<bool>{true, false}));

    clock.advance(5000); // the dialog closes; its old view is gone and nothing else happens
    EXPECT_EQ(bracket, (QList<bool>{true, false}));
    EXPECT_TRUE(target.calls.isEmpty());
}

// Banners and home tab

LibraryLoadError loadError(const char *message, QList<LibraryLoadError::RecoveryAction> actions)
{
    LibraryLoadError error{std::runtime_error(message)};
    error.message = QString::fromLatin1(message);
    error.recoveryActions = std::move(actions);
    return error;
}

TEST(LibraryBanners, TheFirstApplicableBannerShows)
{
    using Action = LibraryLoadError::RecoveryAction;
    using Banner = LibraryBannersModel::ConnectionBanner;
    struct Case {
        const char *name;
        bool loading;
        bool content;
        std::optional<LibraryLoadError> error;
        Banner banner;
        bool refreshing;
    };
    const Case cases[] = {
        {"first load", true, false, std::nullopt, Banner::loading, false},
        {"reload with content", true, true, std::nullopt, Banner::none, true},
        {"loading wins over an error", true, false, loadError("Boom", {Action::retry}), Banner::loading, false},
        {"content hides a server-selection error", false, true,
         loadError("Pick", {Action::retry, Action::serverSelection, Action::dismiss}), Banner::none, false},
        {"content shows other errors", false, true, loadError("Boom", {Action::retry, Action::dismiss}), Banner::error,
         false},
        {"no content shows every error", false, false, loadError("Pick", {Action::serverSelection}), Banner::error,
         false},
        {"nothing", false, false, std::nullopt, Banner::none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LibraryBannersModel model;
        LibraryBannerInputs inputs;
        inputs.isLoadingLibrary = c.loading;
        inputs.hasExistingContent = c.content;
        inputs.libraryLoadError = c.error;
        model.setInputs(inputs);
        EXPECT_EQ(model.connectionBanner(), c.banner);
        EXPECT_EQ(model.showsRefreshing(), c.refreshing);
    }

    LibraryBannersModel model;
    LibraryBannerInputs inputs;
    inputs.selectedServerName = u"Den"_s;
    model.setInputs(inputs);
    EXPECT_FALSE(model.showsActiveLibraryBanner());
    inputs.selectedLibraryTitle = u"Music"_s;
    inputs.libraryLoadError
        = loadError("Boom", {Action::retry, Action::serverSelection, Action::reauthenticate, Action::dismiss});
    model.setInputs(inputs);
    EXPECT_EQ(model.libraryLine(), u"Den / Music"_s);

    QStringList texts;
    for (const QVariant &button : model.recoveryButtons())
        texts << button.toMap().value(u"text"_s).toString();
    EXPECT_EQ(texts, (QStringList{u"Retry"_s, u"Select Server"_s, u"Re-authenticate"_s, u"Dismiss"_s}));
    QStringList calls;
    QObject::connect(&model, &LibraryBannersModel::refreshCurrentLibraryContentRequested,
                     [&] { calls << u"refresh"_s; });
    QObject::connect(&model, &LibraryBannersModel::refreshServersAndLibrariesRequested, [&] { calls << u"servers"_s; });
    QObject::connect(&model, &LibraryBannersModel::reauthenticateRequested, [&] { calls << u"login"_s; });
    QObject::connect(&model, &LibraryBannersModel::dismissErrorRequested, [&] { calls << u"dismiss"_s; });
    for (int index = 0; index < 5; ++index)
        model.recover(index);
    EXPECT_EQ(calls, (QStringList{u"refresh"_s, u"servers"_s, u"login"_s, u"dismiss"_s}));
}

TEST(HomeContent, SectionsFollowSwitchesAndTheEmptyCardFollowsOnlyLoadingAndTheLists)
{
    ManualClock clock;
    HomeContentModel home(clock);
    home.setLoading(true);
    EXPECT_FALSE(home.showsEmptyLibraryCard()); // still loading: nothing at all
    home.setLoading(false);
    EXPECT_TRUE(home.showsEmptyLibraryCard());

    MediaHomeContent content;
    content.recentlyAddedAlbums = albums(2);
    content.stations = {MediaStation{u"s"_s, u"Radio"_s, u"/k"_s}};
    home.setHomeContent(content);
    EXPECT_FALSE(home.showsEmptyLibraryCard());
    EXPECT_FALSE(home.showsRecentlyPlayed());
    EXPECT_TRUE(home.showsRecentlyAdded());
    EXPECT_TRUE(home.showsStations());
    EXPECT_EQ(home.totalItemCount(), 3);

    home.setSectionVisibility(SectionVisibility{false, false, false, false});
    EXPECT_FALSE(home.showsRecentlyAdded() || home.showsStations() || home.showsEmptyLibraryCard());

    home.setHomeContent({});
    EXPECT_TRUE(home.showsEmptyLibraryCard());
}

TEST(HomeContent, ASectionThatComesBackStartsAtItsFirstPage)
{
    ManualClock clock;
    HomeContentModel home(clock);
    MediaHomeContent content;
    content.recentlyPlayedAlbums = albums(12);
    content.recentlyAddedAlbums = albums(12, u"b"_s);
    for (int index = 0; index < 9; ++index)
        content.playlists.append(MediaPlaylist{u"p%1"_s.arg(index), u"List"_s, 3});
    home.setHomeContent(content);
    home.recentlyPlayed()->setPage(1);
    home.recentlyAdded()->setPage(2);
    home.playlists()->setPage(1);
    clock.advance(1000);

    // Recently played and playlists switched off and on again; recently added stays on.
    home.setSectionVisibility(SectionVisibility{false, true, false, true});
    home.setSectionVisibility(SectionVisibility{});
    EXPECT_EQ(home.recentlyPlayed()->page(), 0);
    EXPECT_EQ(home.playlists()->page(), 0);
    EXPECT_EQ(home.recentlyAdded()->page(), 2) << "a section that stayed keeps its page";

    // A list that empties and fills again brings its section back at the first page too.
    home.recentlyAdded()->setPage(1);
    MediaHomeContent without = content;
    without.recentlyAddedAlbums.clear();
    home.setHomeContent(without);
    home.setHomeContent(content);
    EXPECT_EQ(home.recentlyAdded()->page(), 0);
}

// Onboarding

TEST(WelcomeCard, ContentPriorityAndSignInStates)
{
    WelcomeCardModel card;
    using Content = WelcomeCardModel::Content;
    using Block = WelcomeCardModel::SignInBlock;
    for (ActiveMediaSource source :
         {ActiveMediaSource::unspecified, ActiveMediaSource::navidrome, ActiveMediaSource::local}) {
        card.setMediaSource(source);
        EXPECT_EQ(card.content(), Content::sourcePicker);
    }
    card.setMediaSource(ActiveMediaSource::plex);
    EXPECT_EQ(card.content(), Content::plexSignIn);
    EXPECT_EQ(card.signInBlock(), Block::logInButton);

    QList<bool> pins;
    QObject::connect(&card, &WelcomeCardModel::pinChangeRequested, [&](bool pinned) { pins << pinned; });
    card.chooseNavidrome();
    EXPECT_EQ(card.content(), Content::navidromeForm); // the form wins over the source
    card.leaveNavidromeForm();
    EXPECT_EQ(card.content(), Content::plexSignIn);
    card.chooseNavidrome();
    card.disappear();
    card.disappear();
    EXPECT_EQ(pins, (QList<bool>{true, false, true, false}));

    const std::tuple<PlexAuthStatus, Block, QString, QString> states[] = {
        {PlexAuthStatus::requestingPin(), Block::requestingPin, QString(), QString()},
        {PlexAuthStatus::waitingForBrowserLogin(QUrl(u"https://app.plex.tv/auth#x"_s), u"K3Y9"_s),
         Block::waitingForBrowser, u"K3Y9"_s, QString()},
        {PlexAuthStatus::failed(u"Timed out waiting for Plex login."_s), Block::failed, QString(),
         u"Timed out waiting for Plex login."_s},
        {PlexAuthStatus::authenticated(u"Plex User"_s), Block::logInButton, QString(), QString()},
        {PlexAuthStatus::idle(), Block::logInButton, QString(), QString()},
    };
    for (const auto &[status, block, code, message] : states) {
        card.setAuthStatus(status);
        EXPECT_EQ(card.signInBlock(), block);
        EXPECT_EQ(card.pinCode(), code);
        EXPECT_EQ(card.failureMessage(), message);
    }
}

TEST(WelcomeCard, PlexTileWritesTheSourceFirstAndBackLeavesTheAttemptRunning)
{
    WelcomeCardModel card;
    QStringList calls;
    QObject::connect(&card, &WelcomeCardModel::mediaSourceWriteRequested, [&](ActiveMediaSource source) {
        calls << u"source "_s + toString(source);
        card.setMediaSource(source);
    });
    QObject::connect(&card, &WelcomeCardModel::beginPlexLoginRequested, [&] { calls << u"login"_s; });
    QObject::connect(&card, &WelcomeCardModel::configureLocalFilesRequested, [&] { calls << u"local"_s; });

    card.choosePlex();
    card.setAuthStatus(PlexAuthStatus::waitingForBrowserLogin(QUrl(u"https://app.plex.tv/auth"_s), u"ABCD"_s));
    card.back();
    // "Back" only writes the source: the sign-in goes on and can still complete.
    EXPECT_EQ(calls, (QStringList{u"source plex"_s, u"login"_s, u"source unspecified"_s}));
    EXPECT_EQ(card.content(), WelcomeCardModel::Content::sourcePicker);

    // The attempt fails later and the source comes back as Plex: its failure shows.
    card.setAuthStatus(PlexAuthStatus::failed(u"Timed out waiting for Plex login."_s));
    card.setMediaSource(ActiveMediaSource::plex);
    EXPECT_EQ(card.content(), WelcomeCardModel::Content::plexSignIn);
    EXPECT_EQ(card.signInBlock(), WelcomeCardModel::SignInBlock::failed);
    EXPECT_EQ(card.failureMessage(), u"Timed out waiting for Plex login."_s);

    calls.clear();
    card.back();
    card.chooseLocalFiles();
    EXPECT_EQ(calls, (QStringList{u"source unspecified"_s, u"local"_s}));
}

TEST(ChooseServerCard, GreetingRowsAndSelection)
{
    ChooseServerCardModel card;
    EXPECT_EQ(card.greetingTitle(), u"Welcome to Lunavo"_s);
    card.setAuthStatus(PlexAuthStatus::authenticated(u"   "_s));
    EXPECT_EQ(card.greetingTitle(), u"Welcome to Lunavo"_s);
    card.setAuthStatus(PlexAuthStatus::authenticated(u"  Ada \n"_s));
    EXPECT_EQ(card.greetingTitle(), u"Welcome, Ada"_s);
    card.setAuthStatus(PlexAuthStatus::waitingForBrowserLogin(QUrl(), u"X"_s));
    EXPECT_EQ(card.greetingTitle(), u"Welcome to Lunavo"_s);

    card.setServers(
        {MediaServer{u"s1"_s, u"Home"_s, std::nullopt, QUrl()}, MediaServer{u"s2"_s, u"Home"_s, std::nullopt, QUrl()}});
    QStringList chosen;
    QObject::connect(&card, &ChooseServerCardModel::selectServerRequested, [&](const QString &id) { chosen << id; });
    card.setLoading(true);
    card.selectServer(0);
    EXPECT_TRUE(chosen.isEmpty());
    card.setLoading(false);
    card.selectServer(1);
    card.selectServer(0);
    EXPECT_EQ(chosen, (QStringList{u"s2"_s, u"s1"_s}));
}

} // namespace
