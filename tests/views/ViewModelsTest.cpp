/*
 * Checks what the view models show and announce without real waiting: time passes when a test
 * advances a ManualClock, which the carousel and pulse models take in their constructor. The
 * stateless formatting, paging and matching functions are run through tables of inputs and
 * expected results. The stateful models are then driven through page changes, list reloads and
 * pulses. A carousel test sets the items, calls appear() and then turns pages, reading the result
 * through shownIDs and through recorded signals. Pages hold four slots, and a slot without an item
 * stays in the result as an empty entry, so positions can be compared.
 */
#include "ViewModelsTestSupport.h"
#include "views/CarouselModel.h"
#include "views/PendingPlayback.h"
#include "views/PendingPulse.h"
#include "views/ViewFormat.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <limits>

// The texts the views format, the album carousel and the playlist and station grids with their
// paging and pending pulse, and the rows a list model changes.
using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// Gives an empty slot the id "-", so the list keeps one entry per slot and a gap shows up at its
// position instead of shortening the list.
QStringList shownIDs(const AlbumCarouselModel &model)
{
    QStringList ids;
    for (const auto &slot : model.displayedItems())
        ids.append(slot ? slot->id : u"-"_s);
    return ids;
}

// Formatting

TEST(ViewFormat, PlayerTimesAreMinutesAndSecondsWithoutHours)
{
    // Seconds are cut off, not rounded: 59.99 stays 0:59 and 3599.9 stays 59:59. Minutes run on
    // past an hour, so 4503 s is 75 * 60 + 3 and reads 75:03. Negative, NaN and infinite input
    // falls back to 0:00.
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
    // Missing, zero and negative durations give no text at all, but 999 ms is a positive duration
    // and gives 0:00. From 3'600'000 ms on, hours lead and the minutes are padded to two digits:
    // 3'723'000 ms is 1 h 2 min 3 s, so 1:02:03.
    const std::pair<std::optional<qint64>, std::optional<QString>> cases[]
        = {{std::nullopt, std::nullopt}, {0, std::nullopt},    {-5, std::nullopt},      {999, u"0:00"_s},
           {59'999, u"0:59"_s},          {185'000, u"3:05"_s}, {3'599'999, u"59:59"_s}, {3'600'000, u"1:00:00"_s},
           {3'723'000, u"1:02:03"_s}};
    // The -1 just labels a missing duration in the failure message; the function itself receives
    // the empty optional.
    for (const auto &[milliseconds, text] : cases)
        EXPECT_EQ(viewformat::formattedDuration(milliseconds), text) << milliseconds.value_or(-1);
}

TEST(ViewFormat, VolumeSymbolAndLabelFollowTheThresholds)
{
    // The pairs sit on both sides of the steps at 0.34 and 0.67. The symbol follows the exact
    // volume and the label the rounded percentage, so 0.339 and 0.34 both read 34% yet have
    // different symbols. Near zero, 0.001 still counts as muted while 0.005 rounds up to 1% and
    // gets the first wave.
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
    // Without a track number there is no label, even when the second number is known.
    EXPECT_EQ(viewformat::trackNumberLabel(std::nullopt, 2), std::nullopt);
    // The singular is for exactly 1; zero takes the plural.
    EXPECT_EQ(viewformat::trackCountText(1), u"1 track"_s);
    EXPECT_EQ(viewformat::trackCountText(0), u"0 tracks"_s);
    EXPECT_EQ(viewformat::trackCountText(12), u"12 tracks"_s);
}

// Paging and the pending pulse

TEST(CarouselPaging, PagesSlotsAndChevrons)
{
    const QList<int> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The result is the zero-based index of the last page: nine items at four a page fill pages 0,
    // 1 and 2. A full page of four does not open another one, and an empty list gives 0, not -1.
    EXPECT_EQ(carousel::maxPage(9, 4), 2);
    EXPECT_EQ(carousel::maxPage(4, 4), 0);
    EXPECT_EQ(carousel::maxPage(5, 4), 1);
    EXPECT_EQ(carousel::maxPage(0, 4), 0);
    // Takes zero-based pages but prints them from one, so page 0 with last page 2 reads 1/3.
    EXPECT_EQ(carousel::pageIndicator(0, 2), u"1/3"_s);
    // Page 2 starts at item index 8, so it holds the 9 and three empty slots. The size check has
    // to be an ASSERT, because the lines below index into the list.
    const auto last = carousel::pageSlots(nine, 2, 4);
    ASSERT_EQ(last.size(), 4);
    EXPECT_EQ(last[0], 9);
    EXPECT_FALSE(last[1] || last[2] || last[3]);
    // A page past the end is still four slots long, all of them empty.
    EXPECT_EQ(carousel::pageSlots(nine, 5, 4), (QList<std::optional<int>>(4, std::nullopt)));
    // The arguments are page, item count and slots per page: three items fit on page 0, so page 2
    // falls back to 0. The next line does the same for an empty list.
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
    // With looping, a step past either end lands on the opposite page and both chevrons stay
    // enabled. Without it, the step returns the current page and that chevron is disabled. A
    // single page, last page 0, disables both even when looping.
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
    // A row pulses when the pending id equals its key and it either requires no source or requires
    // the pending one. A required source with no pending source is a mismatch. The key carries the
    // kind of item, so playlist-9 does not light up the station with id 9.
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
    // Declared before the model because members are built in declaration order and the model's
    // initialiser uses the clock.
    ManualClock clock;
    AlbumCarouselModel model{u"recently-played"_s, clock};
    // Slot indexes in the order slotReplaced reported them, which shows the direction of a page
    // change as well as its progress.
    QList<int> replaced;

    void SetUp() override
    {
        // Each lookup answers with the same string, so artwork cannot make one album's tile differ
        // from another's.
        model.setArtworkSource([](const std::optional<QUrl> &) { return QString(); });
        QObject::connect(&model, &AlbumCarouselModel::slotReplaced, [this](int slot) { replaced.append(slot); });
    }
    void show(int count)
    {
        model.setItems(albums(count));
        model.appear();
        // Cleared last, so that a test's record starts with its own first page change and not with
        // the initial fill.
        replaced.clear();
    }
};

TEST_F(AlbumCarouselFixture, APageChangeReplacesSlotsFortyFiveMillisecondsApartInTheDirectionOfTravel)
{
    show(12);
    EXPECT_EQ(shownIDs(model), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));

    // The first slot changes within the call itself; the other three follow at 45, 90 and 135 ms.
    model.next();
    EXPECT_EQ(replaced, QList<int>{0});
    EXPECT_EQ(shownIDs(model), (QStringList{u"a5"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
    // One millisecond short of the step: still just slot 0. The next millisecond brings slot 1.
    clock.advance(44);
    EXPECT_EQ(replaced, QList<int>{0});
    clock.advance(1);
    EXPECT_EQ(replaced, (QList<int>{0, 1}));
    // Reaches 135 ms in total, which covers the two remaining steps at 90 and 135 ms in a single
    // advance.
    clock.advance(90);
    EXPECT_EQ(replaced, (QList<int>{0, 1, 2, 3}));
    EXPECT_FALSE(model.isAnimating());
    EXPECT_EQ(shownIDs(model), (QStringList{u"a5"_s, u"a6"_s, u"a7"_s, u"a8"_s}));

    replaced.clear();
    model.previous();
    // Going back starts at slot 3 without delay, so slot 0 is due at exactly 3 * 45 = 135 ms.
    clock.advance(135);
    EXPECT_EQ(replaced, (QList<int>{3, 2, 1, 0}));
    EXPECT_EQ(shownIDs(model), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
}

TEST_F(AlbumCarouselFixture, WrapAroundDirectionsAndTwoPageRule)
{
    show(12);
    model.previous(); // page 0 -> last page wraps backward
    EXPECT_EQ(model.page(), 2);
    // Longer than the 135 ms a full page change takes, so all four slots have been replaced.
    clock.advance(200);
    EXPECT_EQ(replaced, (QList<int>{3, 2, 1, 0}));
    replaced.clear();
    model.next(); // last page -> 0 wraps forward
    EXPECT_EQ(model.page(), 0);
    clock.advance(200);
    EXPECT_EQ(replaced, (QList<int>{0, 1, 2, 3}));

    // With two pages, 0 -> 1 is backward and 1 -> 0 forward, whichever chevron was pressed.
    AlbumCarouselModel two{u"recently-added"_s, clock};
    // Five albums make two pages, the second with a single album.
    two.setItems(albums(5));
    two.appear();
    using Direction = AlbumCarouselModel::AnimationDirection;
    EXPECT_EQ(two.animationDirection(0, 1), Direction::backward);
    EXPECT_EQ(two.animationDirection(1, 0), Direction::forward);
    EXPECT_EQ(two.animationDirection(1, 1), Direction::forward);
    // The fixture's model has three pages, where a step between neighbouring pages follows the
    // page numbers, unlike the two-page carousel above.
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
    // At 50 ms slots 0 and 1 already show page 1, while slots 2 and 3 are still waiting for their
    // turn.
    clock.advance(50);
    model.next();
    EXPECT_EQ(model.page(), 2);
    clock.advance(500);
    // The second press aims at page 2, and no late step of the first one may put a5 to a8 back
    // into a slot.
    EXPECT_EQ(shownIDs(model), (QStringList{u"a9"_s, u"a10"_s, u"a11"_s, u"a12"_s}));
    // Shows that the cancelled stagger left no timer behind, which the slots alone would not
    // reveal.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(AlbumCarouselFixture, ListChangesClampThePageOrReplaceTheSlotsAtOnce)
{
    show(12);
    model.next();
    model.next();
    clock.advance(500);
    // The model now rests on page 2, and the record is emptied so that it holds just the
    // replacements the shrinking list causes.
    replaced.clear();

    // Shrinks below the page: clamped, animated from the previous page.
    model.setItems(albums(6));
    // Six albums end at page 1, so page 2 is clamped to it. The change from 2 to 1 runs backward,
    // which is why the slots are replaced from 3 down to 0.
    EXPECT_EQ(model.page(), 1);
    clock.advance(200);
    EXPECT_EQ(replaced, (QList<int>{3, 2, 1, 0}));
    EXPECT_EQ(shownIDs(model), (QStringList{u"a5"_s, u"a6"_s, u"-"_s, u"-"_s}));

    // Count changes, page still valid: at once, and a running stagger stops.
    model.previous();
    // Makes sure a stagger is really running; otherwise the check after setItems would prove
    // nothing.
    EXPECT_TRUE(model.isAnimating());
    model.setItems(albums(7));
    EXPECT_FALSE(model.isAnimating());
    EXPECT_EQ(shownIDs(model), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
    // The interrupted change came from page 1, but after the immediate refresh that page is no
    // longer reported as the previous one.
    EXPECT_EQ(model.previousPage(), 0);

    // Same count, new albums: the slots keep the albums they show until the next page change.
    QSignalSpy slotChanges(model.tileModel(), &RowListModel::dataChanged);
    // The count stays at seven, and that is what decides: the new albums are taken in, but the
    // slots are left alone. The signal spy confirms that no row was touched.
    model.setItems(albums(7, u"b"_s));
    EXPECT_EQ(shownIDs(model), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
    EXPECT_EQ(slotChanges.count(), 0);
    model.next();
    clock.advance(200);
    // The page change reads from the new list: b5 to b7 and one empty slot.
    EXPECT_EQ(shownIDs(model), (QStringList{u"b5"_s, u"b6"_s, u"b7"_s, u"-"_s}));
    model.select(0);

    model.setItems({});
    EXPECT_TRUE(model.isEmpty());
    EXPECT_EQ(model.page(), 0);
}

// Leaving the home tab and coming back builds the sections again: they start at the first page
// with the albums of that moment, also when their number did not change (another library's).
TEST_F(AlbumCarouselFixture, ASectionBuiltAgainStartsAtTheFirstPageWithTheAlbumsOfThatMoment)
{
    struct Case {
        const char *name;
        // Makes a second appear() call, so that a single disappear() still leaves one section
        // showing the carousel.
        bool anotherSectionStays;
        QList<QList<MediaAlbum>> reloads; // while the section is away
        int page;
        QStringList shown;
    };
    const QList<Case> cases{
        {"the only section leaves during a page change",
         false,
         {albums(12, u"b"_s)},
         0,
         {u"b1"_s, u"b2"_s, u"b3"_s, u"b4"_s}},
        {"another section still shows the carousel",
         true,
         {albums(12, u"b"_s)},
         1,
         {u"a5"_s, u"a6"_s, u"a7"_s, u"a8"_s}},
        {"two reloads while away, the second keeping the number of albums",
         false,
         {albums(8, u"b"_s), albums(8, u"c"_s)},
         0,
         {u"c1"_s, u"c2"_s, u"c3"_s, u"c4"_s}},
    };
    // Each case gets its own model, but the clock is shared, so a timer left over from one case
    // would also show in the next one's count.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AlbumCarouselModel carousel{u"recently-added"_s, clock};
        carousel.setArtworkSource([](const std::optional<QUrl> &) { return QString(); });
        carousel.setItems(albums(12));
        carousel.appear();
        if (c.anotherSectionStays)
            carousel.appear();
        carousel.next();
        // Stops in the middle of the page change: slots 0 and 1 are replaced, and the steps at 90
        // and 135 ms are still due when the section leaves.
        clock.advance(50);

        carousel.disappear();
        for (const QList<MediaAlbum> &reload : c.reloads)
            carousel.setItems(reload);
        // Lets any step that is still running finish. Where another section stays, slots 2 and 3
        // change after the reload and yet show a7 and a8: a page change under way keeps the albums
        // it began with.
        clock.advance(500);
        if (!c.anotherSectionStays)
            carousel.appear();
        // When the last section has left, the next appear() starts again at page 0 and reads the
        // current list. That matters for the reload with an equal count, which by itself does not
        // refresh the slots. With another section still there, page 1 stays.
        EXPECT_EQ(carousel.page(), c.page);
        EXPECT_EQ(shownIDs(carousel), c.shown);
        EXPECT_EQ(clock.pendingTimers(), 0);
    }
}

TEST_F(AlbumCarouselFixture, OnlyTheTileOfTheRequestingSectionPulsesAndActionsCarryTheAlbum)
{
    show(3);
    AlbumCarouselModel added{u"recently-added"_s, clock};
    added.setItems(albums(3));
    added.appear();
    // Both carousels hold album a2 in slot 1 and get the same request; its source matches the
    // first carousel's name, so just that one pulses.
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
    // The actions take a slot index, and the signal hands on the album found there. Four calls
    // leave three entries, because the empty slot emits nothing.
    model.select(0);
    model.playNext(1);
    model.addToQueue(2);
    model.select(3); // an empty slot
    EXPECT_EQ(calls, (QList<QString>{u"play a1"_s, u"next a2"_s, u"add a3"_s}));
}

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
    // With position identity a row is a fixed slot: its changed roles are reported in place, and
    // rows are added or removed at the end, after the shared rows are updated. With itemId
    // identity, the same ids in the same order allow in-place changes, while a different order
    // resets the model. Equal rows report nothing.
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
        // Attached after the first setRows, so it sees just the notifications of the second.
        RowChanges changes(model);
        model.setRows(c.after);
        EXPECT_EQ(changes.seen, c.notifications);
        EXPECT_EQ(model.rows(), c.after);
        // Stops the case here if the count is wrong, before row 0 is read.
        ASSERT_EQ(model.rowCount(), c.after.size());
        // Roles are numbered from Qt::UserRole in the order given to the constructor, so title,
        // the second name, is UserRole + 1. Reordering the names would move it.
        EXPECT_EQ(model.data(model.index(0), Qt::UserRole + 1), c.after.first().value(u"title"_s));
    }
}

TEST(PendingPulse, ShrinksAtOnceSwingsEverySixHundredMillisecondsAndRestartsForAnotherElement)
{
    ManualClock clock;
    PendingPulse pulse(clock);
    QList<bool> phases;
    // Records the state after each change: true for shrunk, false for grown back.
    QObject::connect(&pulse, &PendingPulse::shrunkChanged, [&] { phases.append(pulse.isShrunk()); });
    pulse.setPulsingKey(u"album-1"_s);
    EXPECT_TRUE(pulse.isShrunk(u"album-1"_s));
    EXPECT_FALSE(pulse.isShrunk(u"album-2"_s));
    // One millisecond before the first swing, the record still holds just the immediate shrink.
    clock.advance(599);
    EXPECT_EQ(phases, QList<bool>{true});
    clock.advance(1);
    clock.advance(600);
    EXPECT_EQ(phases, (QList<bool>{true, false, true}));
    clock.advance(600); // grown back
    // The pulse is in its grown phase here, so a new key has to shrink at once rather than wait
    // for the next swing.
    pulse.setPulsingKey(u"album-2"_s);
    EXPECT_TRUE(pulse.isShrunk(u"album-2"_s));
    // A null key ends the pulse: the element grows back and the timer stops, which adds the final
    // false to the record.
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
    // Both roles arrive in one notification for slot 1, because the pulse begins shrunk at the
    // moment the tile becomes pending.
    EXPECT_EQ(changes.seen, QStringList{u"row 1: isPending,isShrunk"_s});
    EXPECT_TRUE(model.tiles().row(1).value(u"isShrunk"_s).toBool());
    clock.advance(PendingPulse::kIntervalMs);
    EXPECT_FALSE(model.tiles().row(1).value(u"isShrunk"_s).toBool());
    clock.advance(PendingPulse::kIntervalMs);
    // The request ends: the tile grows back where it is.
    model.setPendingPlayback(std::nullopt, std::nullopt);
    // Two intervals give two swings that change isShrunk alone. The tile is shrunk again when the
    // request ends, so the last notification carries both roles.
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
    // The count stands at 1 after one animated change of this slot.
    EXPECT_EQ(model.tiles().row(2).value(u"replacement"_s), 1);

    // A pending album moved to another slot by a page change is another element: it starts
    // its pulse afresh there.
    model.setPendingPlayback(u"album-a6"_s, u"recently-played"_s);
    // One interval after its immediate shrink, the tile is in its grown phase.
    clock.advance(PendingPulse::kIntervalMs);
    EXPECT_FALSE(model.tiles().row(1).value(u"isShrunk"_s).toBool());
    model.setItems(albums(5)); // the page stays, the slots change at once
    EXPECT_EQ(shownIDs(model), (QStringList{u"a5"_s, u"-"_s, u"-"_s, u"-"_s}));
    // The slots were swapped at once and not by the stagger, so the replacement count stays at 1.
    EXPECT_EQ(model.tiles().row(0).value(u"replacement"_s), 1);
}

// Playlist and station grids

TEST(GridCarousel, PagesWithoutWrapAndClampsWhenTheListShrinks)
{
    GridCarouselModel stations(GridCarouselModel::Kind::stations);
    QList<MediaStation> six;
    for (int index = 1; index <= 6; ++index)
        six.append(MediaStation{u"s%1"_s.arg(index), u"Station %1"_s.arg(index), u"/key"_s});
    // Six stations give two pages, the second with s5 and s6 in its first two slots.
    stations.setStations(six);
    EXPECT_TRUE(stations.isPreviousDisabled());
    stations.next();
    // Here an empty slot comes back as a null string, not as the "-" of shownIDs.
    EXPECT_EQ(stations.slotIDs(), (QStringList{u"s5"_s, u"s6"_s, QString(), QString()}));
    EXPECT_TRUE(stations.isNextDisabled());
    // Already on the last page: without wrapping, a further step leaves the page at 1.
    stations.next();
    EXPECT_EQ(stations.page(), 1);

    GridCarouselModel playlists(GridCarouselModel::Kind::playlists);
    QList<MediaPlaylist> nine;
    // The first playlist has a single track and the others three, so the subtitles cover both the
    // singular and the plural.
    for (int index = 1; index <= 9; ++index)
        nine.append(MediaPlaylist{u"p%1"_s.arg(index), u"List"_s, index == 1 ? 1 : 3});
    playlists.setPlaylists(nine);
    playlists.next();
    playlists.next();
    EXPECT_EQ(playlists.page(), 2);
    // Three playlists fit on one page, so page 2 falls back to 0.
    playlists.setPlaylists(nine.mid(0, 3));
    EXPECT_EQ(playlists.page(), 0);
    EXPECT_EQ(playlists.tiles().row(0).value(u"subtitle"_s), u"1 track"_s);
    EXPECT_EQ(playlists.tiles().row(1).value(u"subtitle"_s), u"3 tracks"_s);

    // Same count, new contents: shown at once.
    QList<MediaPlaylist> renamed = nine.mid(0, 3);
    renamed[0].id = u"q1"_s;
    // Unlike the album carousel, which keeps its slots when the count is unchanged, the grid
    // refreshes them without waiting for a page change.
    playlists.setPlaylists(renamed);
    EXPECT_EQ(playlists.slotIDs().first(), u"q1"_s);

    // The request names no source, and the tile still pulses on the key alone.
    playlists.setPendingPlayback(u"playlist-q1"_s, std::nullopt);
    EXPECT_TRUE(playlists.isSlotPending(0));
    // The stations are still on page 1, so s5 sits in slot 0.
    stations.setPendingPlayback(u"station-s5"_s, std::nullopt);
    EXPECT_TRUE(stations.isSlotPending(0));

    QStringList calls;
    QObject::connect(&stations, &GridCarouselModel::stationPlayNextRequested,
                     [&](const MediaStation &s) { calls << u"next "_s + s.id; });
    QObject::connect(&stations, &GridCarouselModel::stationAddToQueueRequested,
                     [&](const MediaStation &s) { calls << u"add "_s + s.id; });
    // Slots count from the start of the current page: slot 1 is s6 and slot 0 is s5. Slot 2 is
    // empty on this page, so its call adds nothing to the list.
    stations.playNext(1);
    stations.addToQueue(0);
    stations.addToQueue(2);
    EXPECT_EQ(calls, (QStringList{u"next s6"_s, u"add s5"_s}));
}

} // namespace
